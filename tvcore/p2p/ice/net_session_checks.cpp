#include "tvcore/core/buffers/byte_order.h"
#include "tvcore/core/log.h"
#include "tvcore/p2p/ice/host_candidate_session.h"
#include "tvcore/p2p/ice/net_session.h"

#include <algorithm>
#include <stdexcept>

namespace tervane::ice {

namespace {

const Logger logger = getLogger("icesession");

constexpr Duration kCheckRtoPerPair = Duration::milliseconds(20);
constexpr Duration kMinCheckRto = Duration::milliseconds(100);
/// How long better pairs get to catch up with the first one that works.
constexpr Duration kNominationDelay = Duration::milliseconds(200);
constexpr Duration kLiveCheckPeriod = Duration::seconds(1);

template <std::integral T>
void addNumber(stun::Message& message, stun::AttributeType type, T number)
{
    std::array<std::uint8_t, sizeof(T)> value;
    storeBigEndian(value.data(), number);
    message.addAttribute(type, value);
}

bool isSuccess(const stun::MessagePtr& response)
{
    return response && response->getClass() == stun::MessageClass::SuccessResponse;
}

/// Logs the reason when the check has not proved the pair.
bool checkSucceeded(const CandidatePair& pair, stun::TransactionResult result, const stun::MessagePtr& response,
                    const SocketAddress& source, const SocketAddress& local)
{
    if (result != stun::TransactionResult::Answered) {
        CORVA_LOG(logger, Info, "Check failed: %s", pair);
        return false;
    }
    if (!isSuccess(response)) {
        CORVA_LOG(logger, Info, "Check failed with error response: %s", pair);
        return false;
    }
    // Data is only taken from the pair's remote address, so a path that answers from elsewhere would carry none.
    if (source != pair.remote->address || local != pair.local->getBaseAddress()) {
        CORVA_LOG(logger, Info, "Check failed because addresses don't match: sent %s -> %s reply %s <- %s",
                  pair.local->address, pair.remote->address, local, source);
        return false;
    }
    return true;
}

} // namespace

void NetSession::startChecks()
{
    if (state_ != SessionState::Gathered)
        throw std::logic_error("ICE session in unexpected state");

    CORVA_LOG(logger, Info, "Starting connectivity checks");
    checkList_ = CheckList(localCandidates_, remoteCandidates_, controlling_);
    const std::vector<QueuedCheck> earlyChecks = std::exchange(queuedChecks_, {});
    if (checkList_.pairs().empty()) {
        CORVA_LOG(logger, Info, "No candidates pairs");
        checkList_.setState(CheckListState::Failed);
        state_ = SessionState::Failed;
        services_.reactor->post(token_, [this] { finishChecks(); });
        return;
    }

    state_ = SessionState::Checking;
    checkRto_ = std::max(kCheckRtoPerPair * std::ssize(checkList_.pairs()), kMinCheckRto);
    for (const QueuedCheck& check : earlyChecks)
        onIncomingCheck(check);
    if (checkTimeout_ != Duration())
        checkTimeoutTimer_.start(checkTimeout_, [this] { onCheckTimeout(); });
    performNextCheck();
}

void NetSession::onTick()
{
    if (state_ == SessionState::Checking)
        performNextCheck();
}

void NetSession::performNextCheck()
{
    if (!triggeredChecks_.empty()) {
        CORVA_LOG(logger, Debug, "Performing triggered check");
        const CandidatePairPtr triggered = std::move(triggeredChecks_.front());
        triggeredChecks_.pop_front();
        performCheck(triggered);
    } else if (const auto waiting = checkList_.firstWaitingPair()) {
        CORVA_LOG(logger, Debug, "Performing check on waiting pair");
        performCheck(waiting);
    } else if (const auto frozen = checkList_.firstFrozenPair()) {
        CORVA_LOG(logger, Debug, "Performing check on frozen pair");
        performCheck(frozen);
    }
}

void NetSession::performCheck(const CandidatePairPtr& pair)
{
    const HostCandidateSession* host = findHostSession(pair->local);
    if (!host) {
        pair->state = PairState::Failed;
        return;
    }
    pair->pendingCheck = sendCheck(*pair, *host, false, std::bind_front(&NetSession::onCheckResponse, this, pair));
    pair->state = PairState::InProgress;
}

TaskHandle NetSession::sendCheck(const CandidatePair& pair, const HostCandidateSession& host, bool nominate,
                                 stun::StunAgent::Completion completion)
{
    using stun::AttributeType;

    CORVA_LOG(logger, Info, "Performing check: %s", pair);
    const auto request = makeBindingRequest();
    addNumber(*request, AttributeType::Priority,
              candidatePriority(CandidateType::PeerReflexive, pair.local->localPreference));
    addNumber(*request, controlling_ ? AttributeType::IceControlling : AttributeType::IceControlled, tieBreaker_);
    if (nominate)
        request->addAttribute(AttributeType::UseCandidate);
    request->addUsernameAndIntegrity(outgoingUserName_, remotePassword_);
    request->addFingerprint();
    return services_.stunAgent->sendRequest(token_, request, host.socket(), pair.remote->address, checkRto_,
                                            remotePassword_, std::move(completion));
}

void NetSession::onCheckResponse(const CandidatePairPtr& pair, stun::TransactionResult result,
                                 const stun::MessagePtr& response, const SocketAddress& source,
                                 const SocketAddress& local)
{
    if (checkSucceeded(*pair, result, response, source, local)) {
        pair->state = PairState::Succeeded;
        const SocketAddress mapped = response->getMappedAddress();
        CORVA_LOG(logger, Info, "Check succeeded: %s, mapped address is %s", *pair, mapped);
        addValidPair(*pair, mapped);

        checkTimeoutTimer_.stop();
        if (controlling_ && validPairs_.size() == 1)
            nominationTimer_.start(kNominationDelay, [this] { onNominationTimer(); });
    } else {
        pair->state = PairState::Failed;
    }
    onPairCompleted(pair);
}

void NetSession::addValidPair(const CandidatePair& checked, const SocketAddress& mapped)
{
    CandidatePtr local = checkList_.findLocalCandidate(mapped);
    if (!local) {
        CORVA_LOG(logger, Info, "Creating peer reflexive candidate for %s", mapped);
        const CandidatePtr base = checked.local->base.lock();
        local = std::make_shared<Candidate>(CandidateType::PeerReflexive, mapped, base ? base : checked.local);
        local->priority = candidatePriority(local->type, local->localPreference);
    }

    CandidatePairPtr valid = checkList_.findPair(local, checked.remote);
    if (!valid) {
        valid = makeCandidatePair(local, checked.remote, controlling_);
        valid->state = PairState::Succeeded;
    }
    CORVA_LOG(logger, Info, "Adding valid pair %s", *valid);
    validPairs_.push_back(std::move(valid));
}

void NetSession::onPairCompleted(const CandidatePairPtr& pair)
{
    if (pair->state == PairState::Succeeded) {
        if (pair->nominated) {
            services_.reactor->post(token_, [this, pair] { selectPair(pair); });
            return;
        }
        for (const CandidatePairPtr& other : checkList_.pairs()) {
            if (other->state == PairState::Frozen && other->foundation == pair->foundation) {
                CORVA_LOG(logger, Info, "Unfreezing pair %s", *other);
                other->state = PairState::Waiting;
            }
        }
    }

    if (checkList_.allChecksComplete()) {
        CORVA_LOG(logger, Info, "All checks complete");
        checkList_.setState(validPairs_.empty() ? CheckListState::Failed : CheckListState::Completed);
        nominationTimer_.stop();
        services_.reactor->post(token_, [this] { finishChecks(); });
    }
}

void NetSession::onNominationTimer()
{
    endChecksEarly(CheckListState::Completed);
}

void NetSession::onCheckTimeout()
{
    if (!validPairs_.empty())
        return;
    CORVA_LOG(logger, Info, "Connectivity check timed out with no valid pairs");
    endChecksEarly(CheckListState::Failed);
}

void NetSession::endChecksEarly(CheckListState outcome)
{
    for (const CandidatePairPtr& pair : checkList_.pairs()) {
        if (pair->state == PairState::InProgress)
            abandonCheck(*pair);
    }
    triggeredChecks_.clear();
    checkList_.setState(outcome);
    finishChecks();
}

void NetSession::finishChecks()
{
    // Checks go on while the final one is out, and can complete the list a second time.
    if (selectedPair_ || failureReported_)
        return;

    if (validPairs_.empty()) {
        CORVA_LOG(logger, Info, "All checks complete, no valid pairs found");
        cancelAllChecks();
        checkTimeoutTimer_.stop();
        changeState(SessionState::Failed);
    } else if (controlling_) {
        cancelAllChecks();
        nominateBestPair();
    }
    // The controlled end goes on checking whatever the peer asks about, until that nominates a pair.
}

void NetSession::nominateBestPair()
{
    const CandidatePairPtr best = *std::ranges::max_element(validPairs_, {}, &CandidatePair::priority);
    CORVA_LOG(logger, Info, "Sending final check for nominated pair %s", *best);
    const HostCandidateSession* host = findHostSession(best->local);
    if (!host) {
        onNominatedCheckResult(false);
        return;
    }

    usePair(best, *host);
    finalCheck_ = sendCheck(*best, *host, true, [this](auto, const stun::MessagePtr& response, const auto&...) {
        services_.reactor->post(token_, [this, ok = isSuccess(response)] { onNominatedCheckResult(ok); });
    });
}

void NetSession::onNominatedCheckResult(bool succeeded)
{
    if (state_ != SessionState::Checking)
        return;

    triggeredChecks_.clear();
    validPairs_.clear();
    cancelAllChecks();
    if (succeeded) {
        CORVA_LOG(logger, Info, "Nominated pair check succeeded");
        liveCheckTimer_.start(kLiveCheckPeriod, makeDelegate<&NetSession::onLiveCheckTimer>(this), true);
        changeState(SessionState::Connected);
    } else {
        CORVA_LOG(logger, Info, "Nominated pair check failed");
        selectedSocket_.reset();
        changeState(SessionState::Failed);
    }
}

void NetSession::selectPair(const CandidatePairPtr& pair)
{
    // A repeated nomination can overtake the posted one.
    const HostCandidateSession* host = findHostSession(pair->local);
    if (state_ != SessionState::Checking || !host)
        return;

    usePair(pair, *host);
    cancelAllChecks();
    changeState(SessionState::Connected);
}

void NetSession::usePair(const CandidatePairPtr& pair, const HostCandidateSession& host)
{
    selectedPair_ = pair;
    selectedSocket_ = host.socket();
    selectedRemote_ = pair->remote->address;
}

void NetSession::cancelAllChecks()
{
    for (const CandidatePairPtr& pair : checkList_.pairs())
        cancelTaskHandle(pair->pendingCheck);
}

void NetSession::abandonCheck(CandidatePair& pair)
{
    cancelTaskHandle(pair.pendingCheck);
    pair.state = PairState::Frozen;
}

} // namespace tervane::ice
