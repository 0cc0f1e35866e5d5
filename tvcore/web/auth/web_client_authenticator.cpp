#include "tvcore/web/auth/web_client_authenticator.h"

#include "tvcore/web/message/message_headers.h"

namespace tervane {

bool WebClientAuthenticator::challengeFrom(const MessageHeaders& response, StringSection fieldName,
                                           const std::string& url)
{
    for (const auto& field : response.fields()) {
        if (field.name() == fieldName && challenge(url, field.value()))
            return true;
    }
    return false;
}

} // namespace tervane
