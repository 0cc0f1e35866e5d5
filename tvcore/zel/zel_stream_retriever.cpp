#include "tvcore/zel/zel_stream_retriever.h"

#include "tvcore/core/exception_text.h"
#include "tvcore/zel/zel_connection.h"

#include <algorithm>
#include <utility>

namespace tervane {

using streamerror::StreamError;

namespace {

constexpr Duration kKeepAliveInterval = Duration::seconds(10);
constexpr Duration kReconnectDelay = Duration::seconds(2);
/// A recorder answers a start within a second or two, even one that finds nothing; one that has not answered in this
/// time is not going to, and the stream would show nothing for good.
constexpr Duration kStartAnswerLimit = Duration::seconds(10);
/// A token is fetched again this long before it runs out.
constexpr Duration kTokenMargin = Duration::seconds(10);
/// A web API that cannot be reached may be starting, and the stream should be back within this of its return.
constexpr Duration kTokenRetryDelay = Duration::seconds(2);
/// A web API that refuses a camera is asked less and less often, down to about once a minute: the rights may change,
/// but a wall that shows such a camera all day must not ask the web API, or through the cloud the relay, every 2 s.
constexpr Duration kFirstTokenRefusalDelay = Duration::seconds(2);
constexpr Duration kLastTokenRefusalDelay = Duration::seconds(60);

} // namespace

const Logger ZelStreamRetriever::logger = getLogger("zelretriever");

ZelStreamRetriever::ZelStreamRetriever(std::shared_ptr<Reactor> reactor,
                                       std::shared_ptr<ZelConnectClient> connectClient, std::string cameraId,
                                       std::string streamName, std::string url)
    : reactor_(std::move(reactor)), connectClient_(std::move(connectClient)), cameraId_(std::move(cameraId)),
      streamName_(std::move(streamName)), url_(std::move(url)), keepAliveTimer_(reactor_), reconnectTimer_(reactor_),
      startAnswerTimer_(reactor_), tokenRetryTimer_(reactor_),
      source_(std::make_shared<StreamElementSource>(makeDelegate<&ZelStreamRetriever::drainQueue>(this)))
{
    setName({});
}

ZelStreamRetriever::~ZelStreamRetriever()
{
    detachConnection();
    source_->setReadyCallback({});
}

void ZelStreamRetriever::setTokenRequester(std::shared_ptr<StreamTokenRequester> requester)
{
    tokenRequester_ = std::move(requester);
}

void ZelStreamRetriever::setName(const std::string& name)
{
    logPrefix_ = name.empty() ? "(" : name + " (";
    logPrefix_ += cameraId_ + "/" + streamName_ + ")";
}

void ZelStreamRetriever::connect()
{
    reconnectTimer_.stop();
    if (state_ != ConnectState::Idle)
        return;

    state_ = ConnectState::Connecting;
    try {
        connectClient_->reset();
        CORVA_LOG(logger, Info, "%s Initiating connection to %s", logPrefix_, connectClient_->getName());
        connectClient_->connect([this, guard = lifeToken_.guard()](std::shared_ptr<ZelConnection> connection) {
            if (!guard.expired())
                onConnectResult(std::move(connection));
        });
    } catch (...) {
        CORVA_LOG(logger, Warning, "%s Failed to start connecting: %s", logPrefix_, currentExceptionText());
        reactor_->post(lifeToken_, [this] { onConnectResult(nullptr); });
    }
}

void ZelStreamRetriever::onConnectResult(std::shared_ptr<ZelConnection> connection)
{
    // A connection that was lost on its way here had nobody to tell.
    if (!connection || !connection->isConnected()) {
        state_ = ConnectState::Idle;
        CORVA_LOG(logger, Notice, "%s Connection to %s failed", logPrefix_, connectClient_->getName());
        scheduleReconnect();
        return runPendingStart(StreamError::ConnectFailed);
    }

    state_ = ConnectState::Connected;
    CORVA_LOG(logger, Info, "%s Connection to %s succeeded", logPrefix_, connectClient_->getName());
    connection_ = std::move(connection);
    connection_->setHandler(this);
    connection_->setDisconnectCallback(makeDelegate<&ZelStreamRetriever::onConnectionLost>(this));
    scheduleKeepAlive();
    requestToken();
}

void ZelStreamRetriever::requestToken()
{
    if (state_ != ConnectState::Connected)
        return;
    if (!tokenRequester_ || isTokenValid())
        return runPendingStart(StreamError::NoError);

    CORVA_LOG(logger, Debug, "%s Requesting stream token", logPrefix_);
    try {
        tokenRequester_->requestToken(tokenRequestGuard_, makeDelegate<&ZelStreamRetriever::onTokenResult>(this));
    } catch (...) {
        CORVA_LOG(logger, Warning, "%s Failed to ask for a token: %s", logPrefix_, currentExceptionText());
        reactor_->post(tokenRequestGuard_, [this] { onTokenResult(StreamTokenRequester::Outcome::Unreached, {}, {}); });
    }
}

bool ZelStreamRetriever::isTokenValid() const
{
    return !token_.empty() && tokenExpiry_ && reactor_->timeProvider()->monotonic() < *tokenExpiry_;
}

void ZelStreamRetriever::onTokenResult(StreamTokenRequester::Outcome outcome, const std::string& token,
                                       Duration validity)
{
    if (!connection_)
        return;
    if (outcome != StreamTokenRequester::Outcome::Granted)
        return retryToken(outcome);

    CORVA_LOG(logger, Debug, "%s Successfully retrieved token", logPrefix_);
    tokenRefusals_ = 0;
    token_ = token;
    // Without a validity it serves only the start that is waiting.
    tokenExpiry_.reset();
    if (validity > Duration())
        tokenExpiry_ = reactor_->timeProvider()->monotonic() + (validity - kTokenMargin).totalMicroseconds();
    runPendingStart(StreamError::NoError);
}

/// The connection is not at fault, and through the cloud a new one would cost a new link to the device, so the start
/// waits on this one. The pipeline hears of every failure, as of a failed connect.
void ZelStreamRetriever::retryToken(StreamTokenRequester::Outcome outcome)
{
    const bool refused = outcome == StreamTokenRequester::Outcome::Refused;
    Duration delay = kTokenRetryDelay;
    if (refused) {
        delay = kFirstTokenRefusalDelay;
        for (int n = 0; n < tokenRefusals_ && delay < kLastTokenRefusalDelay; ++n)
            delay = delay * 2;
        delay = std::min(delay, kLastTokenRefusalDelay);
        ++tokenRefusals_;
    }
    CORVA_LOG(logger, Notice, "%s Failed to retrieve token (%s), asking again in %s", logPrefix_,
              refused ? "refused" : "no answer", delay);
    tokenRetryTimer_.start(delay, [this] { requestToken(); });
    // Last, because the pipeline may start again or destroy this object from in there.
    if (pendingStart_)
        queueError(StreamError::NotAuthorized);
}

void ZelStreamRetriever::forgetToken()
{
    token_.clear();
    tokenExpiry_.reset();
}

void ZelStreamRetriever::runPendingStart(StreamError error)
{
    const auto sender = std::exchange(pendingStart_, nullptr);
    if (!sender)
        return;
    if (error == StreamError::NoError)
        sender();
    else
        queueConnectError(error);
}

void ZelStreamRetriever::scheduleKeepAlive()
{
    keepAliveTimer_.start(kKeepAliveInterval, makeDelegate<&ZelStreamRetriever::sendKeepAlive>(this));
}

void ZelStreamRetriever::sendKeepAlive()
{
    if (!connection_)
        return;
    scheduleKeepAlive();
    sendUnanswered("KeepAlive", [](ZelConnection& connection) {
        connection.handleControlMessage({.code = zel::ControlCode::KeepAlive});
    });
}

/// The recorder stalls or hangs up when these stop coming, so a connection that cannot send one is as good as lost.
void ZelStreamRetriever::sendUnanswered(const char* what, const std::function<void(ZelConnection&)>& send)
{
    const auto guard = lifeToken_.guard();
    try {
        return send(*connection_);
    } catch (...) {
        if (guard.expired() || !connection_)
            throw;
        CORVA_LOG(logger, Warning, "%s Failed to send %s: %s", logPrefix_, what, currentExceptionText());
    }
    onConnectionLost();
}

void ZelStreamRetriever::onConnectionLost()
{
    keepAliveTimer_.stop();
    resetConnection();
    CORVA_LOG(logger, Debug, "%s Connection lost", logPrefix_);
    // First, so that a start with which the pipeline answers the error stops the timer.
    scheduleReconnect();
    queueError(StreamError::ConnectionLost);
}

void ZelStreamRetriever::awaitStartAnswer()
{
    startAnswerTimer_.start(kStartAnswerLimit, makeDelegate<&ZelStreamRetriever::onStartUnanswered>(this));
}

void ZelStreamRetriever::onStartUnanswered()
{
    CORVA_LOG(logger, Notice, "%s No answer to the start in %s, connecting again", logPrefix_, kStartAnswerLimit);
    onConnectionLost();
}

void ZelStreamRetriever::scheduleReconnect()
{
    recovering_ = true;
    reconnectTimer_.start(kReconnectDelay, makeDelegate<&ZelStreamRetriever::reconnect>(this), true);
}

void ZelStreamRetriever::reconnect()
{
    CORVA_LOG(logger, Info, "%s Attempting reconnect", logPrefix_);
    // An earlier attempt at live play has cleared the last time.
    const Time reached = lastVideoTime_ != Time() ? lastVideoTime_ : resumesAfter_;
    // A start that cannot be sent tells the pipeline at once, which may throw or destroy this object from in there.
    const auto guard = lifeToken_.guard();
    reconnecting_ = true;
    try {
        if (liveStatus_ || lastVideoTime_ == Time())
            startLive();
        else if (iframeInterval_)
            startIFrames(lastVideoTime_, playDirection_, *iframeInterval_);
        else
            start(lastVideoTime_, searchDirection_);
    } catch (...) {
        if (!guard.expired())
            reconnecting_ = false;
        throw;
    }
    if (guard.expired())
        return;
    reconnecting_ = false;
    resumesAfter_ = reached;
    resumed_ = true;
}

void ZelStreamRetriever::queueConnectError(StreamError error)
{
    CORVA_LOG(logger, Info, "%s Queuing connect error: %s", logPrefix_, error);
    // First, because it empties the queue.
    resetConnection();
    queueError(error);
}

void ZelStreamRetriever::resetConnection()
{
    clearQueue();
    detachConnection();
    retiredConnections_.push_back(std::move(connection_));
    reactor_->post(lifeToken_, [this] { releaseRetiredConnections(); });

    state_ = ConnectState::Idle;
    startAnswerTimer_.stop();
    tokenRequestGuard_.renew();
    tokenRetryTimer_.stop();
    forgetToken();
    connectClient_->cancel();
}

void ZelStreamRetriever::detachConnection()
{
    unblockCallback_ = {};
    if (connection_) {
        connection_->setHandler(nullptr);
        connection_->setDisconnectCallback({});
    }
}

void ZelStreamRetriever::releaseRetiredConnections()
{
    retiredConnections_.clear();
}

} // namespace tervane
