#include "tvcore/web/web_client_error.h"

#include "tvcore/core/enum_names.h"

namespace tervane {

std::ostream& operator<<(std::ostream& out, WebClientError error)
{
    using enum WebClientError;
    return printEnum(out, error,
                     {{NoError, "NoError"},
                      {BadHostName, "BadHostName"},
                      {ConnectFailed, "ConnectFailed"},
                      {ConnectionLost, "ConnectionLost"},
                      {WriteFailed, "WriteFailed"},
                      {ReadFailed, "ReadFailed"},
                      {BadFormat, "BadFormat"},
                      {OutOfMemory, "OutOfMemory"},
                      {ResponseTimeout, "ResponseTimeout"},
                      {Aborted, "Aborted"},
                      {NegotiationFailed, "NegotiationFailed"},
                      {ProxyConnectFailed, "ProxyConnectFailed"},
                      {ProxyAuthFailed, "ProxyAuthFailed"}});
}

} // namespace tervane
