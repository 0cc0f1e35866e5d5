#include "tvcore/web/basic_web_service_client.h"

#include "tvcore/web/message/web_text.h"

namespace tervane {

BasicWebServiceClient::BasicWebServiceClient(std::shared_ptr<HttpClient> httpClient, Uri baseUrl)
    : httpClient_(std::move(httpClient)), baseUrl_(std::move(baseUrl))
{}

std::string BasicWebServiceClient::getHost() const
{
    return baseUrl_.host().toString();
}

std::shared_ptr<WebClientRequest> BasicWebServiceClient::createRequest(StringSection method, StringSection path)
{
    const Uri url = Uri::resolve(baseUrl_, path);
    return httpClient_->createRequest(method, url.scheme(), url.authority(), requestTarget(url));
}

std::string BasicWebServiceClient::getApiPath() const
{
    return "/api";
}

const WebServiceClient::HeaderList& BasicWebServiceClient::getSessionHeaders() const
{
    static const HeaderList none;
    return none;
}

} // namespace tervane
