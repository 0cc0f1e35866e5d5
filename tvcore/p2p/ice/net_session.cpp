#include "tvcore/p2p/ice/net_session.h"

#include "tvcore/core/log.h"
#include "tvcore/core/random_source.h"
#include "tvcore/p2p/data_obfuscator.h"
#include "tvcore/p2p/ice/host_candidate_session.h"

#include <array>

namespace tervane::ice {

namespace {

const Logger logger = getLogger("icesession");

constexpr std::size_t kUfragLength = 8;
constexpr std::size_t kPasswordLength = 24;
constexpr std::string_view kTextAlphabet = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789$!";

constexpr std::size_t kMaxObfuscationPrefix = 128;
constexpr Duration kIdleTimeBeforeLiveCheck = Duration::seconds(10);

} // namespace

NetSession::NetSession(SessionServices services, bool controlling)
    : services_(std::move(services)), clock_(services_.reactor->timeProvider()), controlling_(controlling),
      serverReflexiveTimer_(services_.reactor), nominationTimer_(services_.reactor),
      checkTimeoutTimer_(services_.reactor), obfuscator_(std::make_shared<NullDataObfuscator>()),
      liveCheckTimer_(services_.reactor)
{
    tieBreaker_ = std::uint64_t{services_.random->next()} << 32;
    tieBreaker_ += services_.random->next();
    localUfrag_ = makeRandomText(kUfragLength);
    localPassword_ = makeRandomText(kPasswordLength);
}

NetSession::~NetSession()
{
    cancelTaskHandles(serverRequests_);
    cancelAllChecks();
    cancelTaskHandle(finalCheck_);
    cancelTaskHandle(liveCheck_);
}

std::string NetSession::makeRandomText(std::size_t length)
{
    std::string text(length, 0);
    for (char& character : text)
        character = kTextAlphabet[services_.random->next() % kTextAlphabet.size()];
    return text;
}

void NetSession::setRemoteCredentials(std::string ufrag, std::string password)
{
    remoteUfrag_ = std::move(ufrag);
    remotePassword_ = std::move(password);
    computeUserNames();
}

void NetSession::computeUserNames()
{
    outgoingUserName_ = remoteUfrag_ + ":" + localUfrag_;
    incomingUserName_ = localUfrag_ + ":" + remoteUfrag_;
}

std::shared_ptr<stun::Message> NetSession::makeBindingRequest()
{
    return std::make_shared<stun::Message>(stun::MessageClass::Request, stun::Method::Binding,
                                           services_.stunAgent->createTransactionId());
}

NetSession::HostCandidateSession* NetSession::findHostSession(const CandidatePtr& candidate) const
{
    const CandidatePtr base = candidate->base.lock();
    for (const auto& host : hostSessions_) {
        if (host->candidate() == candidate || host->candidate() == base)
            return host.get();
    }
    return nullptr;
}

void NetSession::changeState(SessionState state)
{
    state_ = state;
    failureReported_ = state == SessionState::Failed;

    // The callback may replace itself and drop the last reference to the session.
    const auto self = shared_from_this();
    if (const auto callback = stateCallback_)
        callback();
}

SocketAddress NetSession::localAddress() const
{
    return selectedSocket_ ? selectedSocket_->localAddress() : SocketAddress();
}

void NetSession::send(ConstBuffer datagram)
{
    if (!selectedSocket_)
        return;

    std::array<std::uint8_t, kMaxObfuscationPrefix> prefix;
    const std::size_t prefixSize = obfuscator_->obfuscate(datagram, {prefix.data(), prefix.size()});
    if (prefixSize == 0) {
        selectedSocket_->sendTo(selectedRemote_, datagram);
    } else {
        const ConstBuffer pieces[] = {{prefix.data(), prefixSize}, datagram};
        selectedSocket_->sendTo(selectedRemote_, pieces);
    }
}

void NetSession::onDatagram(const std::shared_ptr<AsyncSocket>& socket, const SocketAddress& source,
                            MutableBuffer datagram)
{
    // Peers mark STUN with a fingerprint to tell it from data. A server sends nothing else and need not.
    const bool requireFingerprint = source != stunServerAddress_;
    const bool wasStun = services_.stunAgent->handlePacket(socket, source, datagram, requireFingerprint,
                                                           makeDelegate<&NetSession::onStunRequest>(this));
    if (!wasStun) {
        if (source != selectedRemote_)
            return;
        if (dataHandler_) {
            obfuscator_->deobfuscate(datagram);
            dataHandler_(datagram);
        }
    }
    lastReceipt_ = now();
}

void NetSession::onLiveCheckTimer()
{
    const Duration idle = Duration::microseconds(now() - lastReceipt_);
    if (!liveCheck_.expired() || idle < kIdleTimeBeforeLiveCheck)
        return;

    CORVA_LOG(logger, Info, "No data received for over %s, starting live check", idle);
    const auto request = makeBindingRequest();
    request->addFingerprint();
    liveCheck_ = services_.stunAgent->sendRequest(
        token_, request, selectedSocket_, selectedRemote_, checkRto_, remotePassword_,
        [this](stun::TransactionResult result, const auto&...) { onLiveCheckResult(result); });
}

void NetSession::onLiveCheckResult(stun::TransactionResult result)
{
    // The request has no user name, so a recorder refuses it. A signed refusal proves that it is there.
    if (result == stun::TransactionResult::Answered) {
        CORVA_LOG(logger, Info, "Live check succeeded");
        lastReceipt_ = now();
        return;
    }

    CORVA_LOG(logger, Notice, "Live check failed, link down");
    liveCheckTimer_.stop();
    changeState(SessionState::Failed);
}

} // namespace tervane::ice
