#include "tvcore/web/auth/credentials.h"

#include "tvcore/web/message/web_text.h"

namespace tervane {

std::string makeBasicAuthorization(const Credentials& credentials)
{
    return "Basic " + base64Encode(credentials.userName + ":" + credentials.password);
}

SingleUserCredentialsProvider::SingleUserCredentialsProvider(std::string userName, std::string password)
    : credentials_{std::move(userName), std::move(password)}
{}

bool SingleUserCredentialsProvider::getCredentials(const std::string&, const std::string&, Credentials& credentials)
{
    if (credentials_.userName.empty())
        return false;
    credentials = credentials_;
    return true;
}

} // namespace tervane
