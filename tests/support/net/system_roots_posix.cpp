#include "tests/support/net/system_roots.h"

#include <cstdlib>

namespace tervane::test {

std::shared_ptr<const void> addToSystemRoots(const std::string& caFile)
{
    constexpr const char* kVariable = "SSL_CERT_FILE";
    setenv(kVariable, caFile.c_str(), 1);
    return std::shared_ptr<const char>(kVariable, &unsetenv);
}

} // namespace tervane::test
