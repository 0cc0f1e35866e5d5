#pragma once

#include "tvcore/web/connection/http_client_connection.h"

#include <cstddef>
#include <list>
#include <memory>
#include <string>
#include <vector>

namespace tervane {

/// Lends keep-alive connections by scheme and destination, and queues the requests that a limit holds back. It works
/// in posted tasks, so nobody is called back from inside their own call. Event-loop thread only.
class HttpConnectionPool final : public DiagnosticsProvider {
public:
    /// The connection is either connected or new. It comes back to the pool when its exchange ends.
    using Callback = Delegate<void(std::shared_ptr<HttpClientConnection>)>;

    /// `maxTotal` counts the connections of ordinary requests, lent and idle, `maxPerDestination` lent ones; the latter
    /// is no limit when 0.
    HttpConnectionPool(std::shared_ptr<Reactor> reactor, std::shared_ptr<BufferChainAllocator> bufferPool,
                       std::shared_ptr<HttpConnectorFactory> connectorFactory, std::size_t maxTotal,
                       std::size_t maxPerDestination);
    /// Closes every connection.
    ~HttpConnectionPool() override;

    /// The request is dropped once its owner has expired. One that holds its connection as its own is served whatever
    /// the limits and whoever waits, and its connection counts against neither limit: when its exchange ends, a
    /// reusable one is kept idle for the next such request to that destination, apart from those lent to others.
    void requestConnection(LivenessGuard owner, std::string scheme, std::string destination, bool own,
                           Callback callback);

    std::size_t usedCount() const { return used_.size(); }
    std::size_t freeCount() const { return free_.size(); }
    std::size_t ownCount() const { return own_.size(); }
    std::size_t ownIdleCount() const { return ownIdle_.size(); }

    void getDiagnostics(JsonBuilder json) const override;

private:
    using ConnectionList = std::vector<std::shared_ptr<HttpClientConnection>>;

    struct ConnectionRequest {
        LivenessGuard owner;
        std::string scheme;
        std::string destination;
        bool own;
        Callback callback;
    };

    void postSatisfyRequests();
    void satisfyRequests();
    bool isHeldBack(const ConnectionRequest& request) const;
    std::shared_ptr<HttpClientConnection> takeIdleConnection(ConnectionList& idle, const ConnectionRequest& request);
    std::shared_ptr<HttpClientConnection> createConnection(const ConnectionRequest& request);
    void releaseConnection(HttpClientConnection& connection, bool close);
    void doRelease(const std::shared_ptr<HttpClientConnection>& connection, bool close);

    std::shared_ptr<Reactor> reactor_;
    std::shared_ptr<BufferChainAllocator> bufferPool_;
    std::shared_ptr<HttpConnectorFactory> connectorFactory_;
    std::size_t maxTotal_;
    std::size_t maxPerDestination_;
    ConnectionList used_;
    /// The one that has been idle longest comes first.
    ConnectionList free_;
    /// Lent as their requests' own, and counted nowhere.
    ConnectionList own_;
    /// Idle, and kept for requests that hold their connections as their own; counted nowhere either. The one that has
    /// been idle longest comes first here too. Both lists lend the newest, so that those that a burst has left over
    /// stay idle until they close.
    ConnectionList ownIdle_;
    std::list<ConnectionRequest> queue_;
    LivenessToken token_;
};

} // namespace tervane
