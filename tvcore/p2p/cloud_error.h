#pragma once

#include <iosfwd>

namespace tervane {

/// How a login, a connect or a peer-to-peer attempt through the cloud ended.
enum class CloudError : unsigned {
    NoError = 0,
    AuthFailed = 1,
    RequestFailed = 2,
    BadResponse = 3,
    IceSessionFailed = 4,
    Canceled = 5,
};

std::ostream& operator<<(std::ostream& out, CloudError error);

} // namespace tervane
