#include "tvcore/net/tls/ssl_error.h"

#include <openssl/err.h>
#include <openssl/ssl.h>

#include <ostream>

namespace tervane {

SslError takeSslError()
{
    const SslError oldest{ERR_get_error()};
    ERR_clear_error();
    return oldest;
}

std::ostream& operator<<(std::ostream& out, SslError error)
{
    if (error.code == 0)
        return out << "[No error]";
    const char* const library = ERR_lib_error_string(error.code);
    const char* const reason = ERR_reason_error_string(error.code);
    return out << (library ? library : "") << "::" << (reason ? reason : "");
}

bool isSslRetry(int errorClass)
{
    return errorClass == SSL_ERROR_WANT_READ || errorClass == SSL_ERROR_WANT_WRITE;
}

} // namespace tervane
