#include "tvcore/net/tls/system_trust_store.h"

#include <openssl/ssl.h>

namespace tervane {

bool addSystemRoots(SSL_CTX* context)
{
    return SSL_CTX_set_default_verify_paths(context) == 1;
}

} // namespace tervane
