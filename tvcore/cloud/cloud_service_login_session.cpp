#include "tvcore/cloud/cloud_service_login_session.h"

namespace tervane {

void ServiceLoginInfo::setSessionHeader(StringSection name, StringSection value)
{
    for (auto& [knownName, knownValue] : sessionHeaders) {
        if (equalsIgnoreCase(knownName, name)) {
            knownValue = value;
            return;
        }
    }
    sessionHeaders.emplace_back(name, value);
}

} // namespace tervane
