#include "tvcore/web/connection/http_connection_pool.h"

#include "tvcore/core/log.h"

#include <algorithm>
#include <iterator>

namespace tervane {

namespace {

const Logger logger = getLogger("httppool");

// Old requests may still refer to the connection, so dropping it would not be enough.
void closeUnheard(HttpClientConnection& connection)
{
    connection.setReleaseHandler({});
    connection.abort();
}

void describe(const std::vector<std::shared_ptr<HttpClientConnection>>& connections, JsonBuilder json)
{
    json.setArray();
    for (const auto& connection : connections)
        connection->getDiagnostics(json.pushBack());
}

} // namespace

HttpConnectionPool::HttpConnectionPool(std::shared_ptr<Reactor> reactor,
                                       std::shared_ptr<BufferChainAllocator> bufferPool,
                                       std::shared_ptr<HttpConnectorFactory> connectorFactory, std::size_t maxTotal,
                                       std::size_t maxPerDestination)
    : reactor_(std::move(reactor)), bufferPool_(std::move(bufferPool)), connectorFactory_(std::move(connectorFactory)),
      maxTotal_(maxTotal), maxPerDestination_(maxPerDestination)
{}

HttpConnectionPool::~HttpConnectionPool()
{
    for (const ConnectionList* connections : {&free_, &used_, &own_, &ownIdle_}) {
        for (const auto& connection : *connections)
            closeUnheard(*connection);
    }
}

void HttpConnectionPool::requestConnection(LivenessGuard owner, std::string scheme, std::string destination, bool own,
                                           Callback callback)
{
    CORVA_LOG(logger, Debug, "Request for %sconnection to %s://%s", own ? "own " : "", scheme, destination);
    queue_.push_back({std::move(owner), std::move(scheme), std::move(destination), own, callback});
    postSatisfyRequests();
}

void HttpConnectionPool::postSatisfyRequests()
{
    reactor_->post(token_, [this] { satisfyRequests(); });
}

// Each new request and each release posts one run, so one request served per run is enough.
void HttpConnectionPool::satisfyRequests()
{
    queue_.remove_if([](const ConnectionRequest& request) { return request.owner.expired(); });
    // A request of its own is what the limits must never hold up, so it passes those that they hold back.
    const bool full = used_.size() >= maxTotal_;
    const auto request = std::ranges::find_if(
        queue_, [this, full](const auto& waiting) { return waiting.own || (!full && !isHeldBack(waiting)); });
    if (request == queue_.end()) {
        if (full)
            CORVA_LOG(logger, Debug, "Too many used connections");
        return;
    }

    CORVA_LOG(logger, Debug, "Trying to satisfy request for %s://%s (%u free, %u used, %u own idle)", request->scheme,
              request->destination, free_.size(), used_.size(), ownIdle_.size());
    std::shared_ptr<HttpClientConnection> connection;
    if (request->own)
        connection = takeIdleConnection(ownIdle_, *request);
    if (!connection)
        connection = takeIdleConnection(free_, *request);
    if (!connection)
        connection = createConnection(*request);
    (request->own ? own_ : used_).push_back(connection);

    const Callback callback = request->callback;
    queue_.erase(request);
    callback(std::move(connection));
}

bool HttpConnectionPool::isHeldBack(const ConnectionRequest& request) const
{
    if (maxPerDestination_ == 0)
        return false;
    const auto count = static_cast<std::size_t>(std::ranges::count_if(
        used_, [&](const auto& connection) { return connection->getDestination() == request.destination; }));
    if (count < maxPerDestination_)
        return false;
    CORVA_LOG(logger, Debug, "Skipping request for %s://%s, already have %u connections to that destination",
              request.scheme, request.destination, count);
    return true;
}

std::shared_ptr<HttpClientConnection> HttpConnectionPool::takeIdleConnection(ConnectionList& idle,
                                                                             const ConnectionRequest& request)
{
    // A connection that has closed is only released on a later turn of the loop, so it can still be in this list.
    std::erase_if(idle, [](const auto& connection) { return !connection->isUsable(); });

    // The newest, since the longer a connection has been idle, the likelier it is that its peer has closed it by now.
    const auto newest = std::find_if(idle.rbegin(), idle.rend(), [&](const auto& connection) {
        return connection->getScheme() == request.scheme && connection->getDestination() == request.destination;
    });
    if (newest == idle.rend())
        return nullptr;
    const auto match = std::prev(newest.base());
    auto connection = std::move(*match);
    idle.erase(match);
    CORVA_LOG(logger, Debug, "Using existing connection %s", connection->getLogName());
    return connection;
}

std::shared_ptr<HttpClientConnection> HttpConnectionPool::createConnection(const ConnectionRequest& request)
{
    if (!request.own && free_.size() + used_.size() >= maxTotal_) {
        closeUnheard(*free_.front());
        free_.erase(free_.begin());
    }
    auto connection = std::make_shared<HttpClientConnection>(
        reactor_, bufferPool_, connectorFactory_->createConnector(), request.scheme, request.destination);
    connection->setReleaseHandler(makeDelegate<&HttpConnectionPool::releaseConnection>(this));
    CORVA_LOG(logger, Debug, "Created new connection %s", connection->getLogName());
    return connection;
}

void HttpConnectionPool::releaseConnection(HttpClientConnection& connection, bool close)
{
    CORVA_LOG(logger, Debug, "Scheduling release of connection %s (%s://%s)", connection.getLogName(),
              connection.getScheme(), connection.getDestination());
    reactor_->post(token_, [this, released = connection.weak_from_this(), close] {
        if (const auto alive = released.lock())
            doRelease(alive, close);
    });
}

void HttpConnectionPool::doRelease(const std::shared_ptr<HttpClientConnection>& connection, bool close)
{
    if (std::erase(own_, connection) != 0) {
        // Kept for the next request of its own to that peer, such as a session's next POST. A refused WebSocket upgrade
        // leaves one only when its answer asked to keep the connection open: an error answer that says nothing about it
        // closes it. Kept apart, so that the limits go on counting only what they are for.
        const bool kept = !close && connection->isUsable();
        CORVA_LOG(logger, Debug, "Connection %s was its request's own and is over, %s (%u own idle)",
                  connection->getLogName(), kept ? "keeping it" : "closing it", ownIdle_.size() + (kept ? 1 : 0));
        if (kept)
            ownIdle_.push_back(connection);
        else if (!close)
            closeUnheard(*connection);
        return;
    }
    if (std::erase(used_, connection) == 0) {
        if (close && (std::erase(free_, connection) != 0 || std::erase(ownIdle_, connection) != 0))
            CORVA_LOG(logger, Debug, "Connection %s closed, removing from free list", connection->getLogName());
        return;
    }

    CORVA_LOG(logger, Debug, "Releasing connection %s (%s://%s), close=%u", connection->getLogName(),
              connection->getScheme(), connection->getDestination(), close ? 1 : 0);
    if (!close && connection->isUsable())
        free_.push_back(connection);
    CORVA_LOG(logger, Debug, "Now have %u free, %u used", free_.size(), used_.size());

    if (!queue_.empty()) {
        CORVA_LOG(logger, Debug, "Connection requests exist, trying to satisfy %s://%s", queue_.front().scheme,
                  queue_.front().destination);
        postSatisfyRequests();
    }
}

void HttpConnectionPool::getDiagnostics(JsonBuilder json) const
{
    describe(used_, json.addMember("usedConnections"));
    describe(free_, json.addMember("freeConnections"));
    describe(own_, json.addMember("ownConnections"));
    describe(ownIdle_, json.addMember("ownIdleConnections"));
}

} // namespace tervane
