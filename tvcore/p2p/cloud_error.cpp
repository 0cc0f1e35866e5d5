#include "tvcore/p2p/cloud_error.h"

#include "tvcore/core/enum_names.h"

namespace tervane {

std::ostream& operator<<(std::ostream& out, CloudError error)
{
    return printEnum(out, error,
                     {{CloudError::NoError, "NoError"},
                      {CloudError::AuthFailed, "AuthFailed"},
                      {CloudError::RequestFailed, "RequestFailed"},
                      {CloudError::BadResponse, "BadResponse"},
                      {CloudError::IceSessionFailed, "IceSessionFailed"},
                      {CloudError::Canceled, "Canceled"}});
}

} // namespace tervane
