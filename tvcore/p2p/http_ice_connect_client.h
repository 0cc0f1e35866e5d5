#pragma once

#include "tvcore/core/data_pipe.h"
#include "tvcore/core/reactor.h"
#include "tvcore/p2p/ice_connect_client.h"
#include "tvcore/web/web_client_error.h"

#include <memory>
#include <string>

namespace tervane {

class BufferPool;
class DataObfuscatorFactory;
class PeerToPeerLinkFactory;
class WebClientRequest;
class WebClientResponse;

namespace ice {
class Session;
class SessionFactory;
struct SessionDescription;
} // namespace ice

/// Runs one ICE session as the controlling end, and trades descriptions with the device in one HTTP request.
///
/// It has no timer: the request and every STUN transaction bring their own limits.
class HttpIceConnectClient final : public IceConnectClient {
public:
    struct Services {
        std::shared_ptr<Reactor> reactor;
        std::shared_ptr<BufferPool> bufferPool;
        std::shared_ptr<ice::SessionFactory> sessionFactory;
        std::shared_ptr<PeerToPeerLinkFactory> linkFactory;
        std::shared_ptr<DataObfuscatorFactory> obfuscatorFactory;
    };

    HttpIceConnectClient(Services services, std::shared_ptr<WebServiceClient> device);
    ~HttpIceConnectClient() override;

    /// Abandons an earlier attempt, whose completion is then not called.
    void connect(Completion completion) override;

private:
    void onSessionState();
    void sendDescription();
    void makeLink();

    void onWebResponse(std::shared_ptr<WebClientResponse> response);
    void onWebError(WebClientError error);
    void onWebData();
    void onWebDataEnd(WebClientError error);
    bool readReply(ice::SessionDescription& description) const;
    bool applyDescription(const ice::SessionDescription& description);

    void complete(CloudError result, std::shared_ptr<PeerToPeerLink> link = nullptr);
    void dropRequest();
    void dropSession();

    const Services services_;
    const std::shared_ptr<WebServiceClient> device_;
    Completion completion_;
    std::shared_ptr<ice::Session> session_;
    std::shared_ptr<WebClientRequest> request_;
    std::shared_ptr<WebClientResponse> response_;
    std::shared_ptr<DataSinkImpl<BufferChainPtr>> bodySink_;
    std::string reply_;
    LivenessToken token_;
};

/// Keeps the peer-to-peer stack of a cloud session alive, and so do its clients.
class HttpIceConnectClientFactory final : public IceConnectClientFactory {
public:
    HttpIceConnectClientFactory(std::shared_ptr<Reactor> reactor, std::shared_ptr<BufferPool> bufferPool,
                                std::shared_ptr<ice::SessionFactory> sessionFactory,
                                std::shared_ptr<PeerToPeerLinkFactory> linkFactory,
                                std::shared_ptr<DataObfuscatorFactory> obfuscatorFactory);

    std::shared_ptr<IceConnectClient> create(std::shared_ptr<WebServiceClient> device) override;

private:
    const HttpIceConnectClient::Services services_;
};

} // namespace tervane
