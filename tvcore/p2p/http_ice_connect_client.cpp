#include "tvcore/p2p/http_ice_connect_client.h"

#include "tvcore/core/log.h"
#include "tvcore/p2p/ice/session.h"
#include "tvcore/p2p/ice/session_description.h"
#include "tvcore/p2p/peer_to_peer_link.h"
#include "tvcore/p2p/stun/message.h"
#include "tvcore/web/message/http_status.h"
#include "tvcore/web/web_service_client.h"

#include <utility>

namespace tervane {

namespace {

const Logger logger = getLogger("iceconnect");

constexpr Duration kServerReflexiveWait = Duration::milliseconds(100);
constexpr std::size_t kMaxReplySize = 2048;

/// Without a password no answer could be verified, and an overlong one cannot sign a check.
bool hasUsableCredentials(const ice::SessionDescription& description)
{
    return !description.ufrag.empty() && !description.password.empty() &&
           description.password.size() <= stun::Message::kMaxKeySize;
}

} // namespace

HttpIceConnectClient::HttpIceConnectClient(Services services, std::shared_ptr<WebServiceClient> device)
    : services_(std::move(services)), device_(std::move(device))
{}

HttpIceConnectClient::~HttpIceConnectClient()
{
    dropRequest();
    dropSession();
}

void HttpIceConnectClient::connect(Completion completion)
{
    CORVA_LOG(logger, Notice, "Initiating connection to %s", device_->getHost());
    token_.renew();
    dropRequest();
    dropSession();

    session_ = services_.sessionFactory->createSession(true);
    session_->setStateCallback([this] { onSessionState(); });
    session_->setServerReflexiveWait(kServerReflexiveWait);
    session_->start();
    completion_ = completion;
}

void HttpIceConnectClient::onSessionState()
{
    const ice::SessionState state = session_->getState();
    try {
        if (state == ice::SessionState::Gathered) {
            sendDescription();
        } else if (state == ice::SessionState::Connected) {
            makeLink();
        } else if (state == ice::SessionState::Failed) {
            CORVA_LOG(logger, Info, "ICE connection failed.");
            complete(CloudError::IceSessionFailed);
        }
    } catch (const std::exception& error) {
        // Nothing else would end the attempt.
        CORVA_LOG(logger, Notice, "ICE connect attempt failed: %s", error.what());
        complete(state == ice::SessionState::Gathered ? CloudError::RequestFailed : CloudError::IceSessionFailed);
    }
}

void HttpIceConnectClient::sendDescription()
{
    CORVA_LOG(logger, Info, "Finished finding candidates, contacting device");
    std::vector<DataObfuscator::Type> obfuscationTypes;
    services_.obfuscatorFactory->supportedTypes(obfuscationTypes);
    const std::string text = ice::writeSessionDescription(session_->localCandidates(), session_->localUfrag(),
                                                          session_->localPassword(), obfuscationTypes);
    CORVA_LOG(logger, Debug, "Sending session description:\n%s", ice::maskPasswords(text));

    request_ = device_->createRequest("POST", "/sg/sessions");
    request_->headers().addField("Content-Type", "text/plain");
    // The relay carries this beside the host's requests to the device, and a relay that has gone silent would hold the
    // offer behind them for their whole response time-outs.
    request_->setOwnConnection();
    request_->setResponseHandler(makeDelegate<&HttpIceConnectClient::onWebResponse>(this));
    request_->setCompletionHandler(makeDelegate<&HttpIceConnectClient::onWebError>(this));
    request_->send(text.data(), text.size());
}

void HttpIceConnectClient::makeLink()
{
    CORVA_LOG(logger, Notice, "ICE communications established: %s <=> %s", session_->localAddress(),
              session_->remoteAddress());
    session_->setStateCallback(nullptr);
    complete(CloudError::NoError, services_.linkFactory->create(std::exchange(session_, nullptr)));
}

void HttpIceConnectClient::onWebResponse(std::shared_ptr<WebClientResponse> response)
{
    const MessageHeaders& headers = response->headers();
    if (!isSuccessStatus(headers.status())) {
        CORVA_LOG(logger, Notice, "ICE connect request returned %u %s", headers.status(), headers.reason());
        complete(CloudError::BadResponse);
        return;
    }

    response_ = std::move(response);
    reply_.clear();
    bodySink_ = std::make_shared<DataSinkImpl<BufferChainPtr>>(makeDelegate<&HttpIceConnectClient::onWebData>(this));
    connectSourceToSink(response_->getBodySource(), bodySink_, services_.reactor);
    response_->setCompletionHandler(makeDelegate<&HttpIceConnectClient::onWebDataEnd>(this));
}

void HttpIceConnectClient::onWebError(WebClientError error)
{
    CORVA_LOG(logger, Notice, "Web request error: %s", error);
    complete(CloudError::RequestFailed);
}

void HttpIceConnectClient::onWebData()
{
    if (!bodySink_->hasElement())
        return;

    const BufferChainPtr chunk = bodySink_->take();
    const std::size_t total = reply_.size() + chunk->size();
    if (total > kMaxReplySize) {
        CORVA_LOG(logger, Notice, "ICE response too big: %u", total);
        complete(CloudError::BadResponse);
        return;
    }
    appendBufferChain(chunk, reply_);
}

void HttpIceConnectClient::onWebDataEnd(WebClientError error)
{
    dropRequest();
    if (error != WebClientError::NoError || reply_.empty()) {
        CORVA_LOG(logger, Notice, "onWebDataEnd: Error %s, size %u", error, reply_.size());
        complete(CloudError::BadResponse);
        return;
    }

    CORVA_LOG(logger, Debug, "Received remote session description:\n%s", ice::maskPasswords(reply_));
    ice::SessionDescription description;
    if (!readReply(description)) {
        CORVA_LOG(logger, Notice, "onWebDataEnd: Failed to parse ICE response:\n%s", ice::maskPasswords(reply_));
        complete(CloudError::BadResponse);
    } else if (!applyDescription(description)) {
        complete(CloudError::BadResponse);
    } else {
        CORVA_LOG(logger, Info, "Got reply from device, starting connectivity checks");
        session_->startChecks();
    }
}

bool HttpIceConnectClient::readReply(ice::SessionDescription& description) const
{
    try {
        return ice::readSessionDescription(reply_, description) && hasUsableCredentials(description);
    } catch (const std::exception&) {
        return false;
    }
}

bool HttpIceConnectClient::applyDescription(const ice::SessionDescription& description)
{
    const auto& types = description.obfuscationTypes;
    if (types.size() > 1) {
        CORVA_LOG(logger, Notice, "ICE response contains %u obfuscation types!", types.size());
        return false;
    }

    session_->setRemoteCandidates(description.candidates);
    session_->setRemoteCredentials(description.ufrag, description.password);
    try {
        if (!types.empty())
            session_->setObfuscator(services_.obfuscatorFactory->create(types.front()));
    } catch (const std::invalid_argument&) {
        return false;
    }
    return true;
}

void HttpIceConnectClient::complete(CloudError result, std::shared_ptr<PeerToPeerLink> link)
{
    dropRequest();
    if (const Completion completion = std::exchange(completion_, nullptr))
        services_.reactor->post(token_, [completion, result, link = std::move(link)] { completion(result, link); });
}

void HttpIceConnectClient::dropRequest()
{
    if (const auto request = std::exchange(request_, nullptr))
        request->cancel();
    response_.reset();
    bodySink_.reset();
}

void HttpIceConnectClient::dropSession()
{
    if (const auto session = std::exchange(session_, nullptr))
        session->setStateCallback(nullptr);
}

HttpIceConnectClientFactory::HttpIceConnectClientFactory(std::shared_ptr<Reactor> reactor,
                                                         std::shared_ptr<BufferPool> bufferPool,
                                                         std::shared_ptr<ice::SessionFactory> sessionFactory,
                                                         std::shared_ptr<PeerToPeerLinkFactory> linkFactory,
                                                         std::shared_ptr<DataObfuscatorFactory> obfuscatorFactory)
    : services_{std::move(reactor), std::move(bufferPool), std::move(sessionFactory), std::move(linkFactory),
                std::move(obfuscatorFactory)}
{}

std::shared_ptr<IceConnectClient> HttpIceConnectClientFactory::create(std::shared_ptr<WebServiceClient> device)
{
    return std::make_shared<HttpIceConnectClient>(services_, std::move(device));
}

} // namespace tervane
