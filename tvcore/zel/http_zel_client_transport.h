#pragma once

#include "tvcore/core/data_pipe.h"
#include "tvcore/core/string_section.h"
#include "tvcore/web/web_client_error.h"
#include "tvcore/zel/zel_transport.h"

#include <deque>
#include <list>
#include <memory>
#include <optional>
#include <string>

namespace tervane {

class HttpExchange;
class RandomSource;
class WebClientRequest;
class WebClientResponse;
class WebServiceClient;

/// Carries protocol objects over plain HTTP requests, for networks and relays that pass no WebSocket. Event-loop thread
/// only.
///
/// One endless GET brings everything that the recorder sends. What the client sends goes in POSTs, one at a time so
/// that the order holds; each ends as soon as there is nothing more to send, since a proxy may hold a body back until
/// it is complete. A random session id in the query ties the requests together.
class HttpZelClientTransport final : public ZelTransport {
public:
    /// Nothing is sent yet.
    HttpZelClientTransport(std::shared_ptr<Reactor> reactor, std::shared_ptr<WebServiceClient> serviceClient,
                           std::shared_ptr<BufferChainAllocator> allocator, std::shared_ptr<RandomSource> random);
    ~HttpZelClientTransport() override;

    void setHandler(TransportHandler* handler) override { handler_ = handler; }
    /// This transport never refuses an object.
    void setUnblockCallback(Delegate<void()>) override {}
    /// Drops whatever is left of an earlier session.
    void connect(ConnectCallback callback) override;
    /// Ends the session. A connect still under way is forgotten without its callback.
    void disconnect() override;
    State getState() const override { return state_; }
    void setMultiplexEnabled(bool enabled) override { multiplexEnabled_ = enabled; }
    /// Takes objects of up to 508 bytes, and no samples.
    bool send(int channel, const BufferChainPtr& object, const SampleRef& sample) override;
    void close(int channel) override;
    std::string getName() const override { return host_; }
    bool isLocal() const override { return host_ == "localhost"; }

private:
    struct IncomingObject {
        int channel;
        std::size_t size;
    };

    struct PendingCloseRequest {
        void onComplete();

        HttpZelClientTransport& owner;
        std::shared_ptr<HttpExchange> exchange;
    };

    void openSession();
    std::shared_ptr<WebClientRequest> createRequest(StringSection method, const std::string& path);
    std::shared_ptr<WebClientRequest> createPost();
    void onGetResponse(std::shared_ptr<WebClientResponse> response);
    void onNoopResponse(std::shared_ptr<WebClientResponse> response);
    void onPostResponse(std::shared_ptr<WebClientResponse> response);
    void onGetFailed(WebClientError error);
    void onNoopFailed(WebClientError error);
    void onPostFailed(WebClientError error);

    void onGetData();
    bool parseObjectHeader();
    bool deliverObject();
    void failDownstream(int channel);

    BufferChainPtr addChannelPrefix(int channel, const BufferChain& object);
    void pumpPost();
    void startPost();
    void retirePost(std::shared_ptr<WebClientRequest>& post);

    void completeConnect(bool ok);
    void handleFailure();
    void failLater(const char* reason);
    void dropConnection();
    void reset();
    void cancelRequests();

    const std::shared_ptr<Reactor> reactor_;
    const std::shared_ptr<WebServiceClient> serviceClient_;
    const std::shared_ptr<BufferChainAllocator> allocator_;
    const std::shared_ptr<RandomSource> random_;
    const std::string host_;
    std::string sessionPath_;
    std::string logName_;
    TransportHandler* handler_ = nullptr;
    bool multiplexEnabled_ = false;
    ConnectCallback connectCallback_;
    State state_ = State::Disconnected;

    std::deque<BufferChainPtr> sendQueue_;
    /// A POST has its whole body, and the next one waits for its answer.
    bool postFinishing_ = false;
    std::shared_ptr<WebClientRequest> noopPost_;
    std::shared_ptr<WebClientRequest> currentPost_;
    std::shared_ptr<WebClientRequest> answeredPost_;
    std::shared_ptr<DataSourceImpl<BufferChainPtr>> upstream_;

    std::shared_ptr<WebClientRequest> getRequest_;
    std::shared_ptr<WebClientResponse> getResponse_;
    std::shared_ptr<DataSinkImpl<BufferChainPtr>> downstream_;
    BufferChain received_;
    /// Since the last whole object.
    std::size_t receivedSegments_ = 0;
    /// Set once the head at the front of `received_` has been read.
    std::optional<IncomingObject> incoming_;

    /// These outlast a reset.
    std::list<PendingCloseRequest> closeRequests_;
    /// Lasts for one session.
    LivenessToken token_;
};

} // namespace tervane
