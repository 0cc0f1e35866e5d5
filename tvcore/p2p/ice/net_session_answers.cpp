#include "tvcore/core/buffers/byte_order.h"
#include "tvcore/core/log.h"
#include "tvcore/p2p/ice/net_session.h"

#include <algorithm>

namespace tervane::ice {

namespace {

using stun::AttributeType;

const Logger logger = getLogger("icesession");

/// The limit on queued checks, on remote candidates and on pairs. Checks beyond it are answered but not recorded.
constexpr std::size_t kMaxRecorded = 100;
constexpr std::size_t kLearnedFoundationLength = 16;

constexpr unsigned kBadRequest = 400;
constexpr unsigned kUnauthorized = 401;

std::uint32_t readPriority(const stun::Message& request)
{
    const auto priority = request.findAttribute(AttributeType::Priority);
    if (!priority || priority->value.size != sizeof(std::uint32_t))
        return 0;
    return loadBigEndian<std::uint32_t>(priority->value.data);
}

std::shared_ptr<stun::Message> makeResponse(stun::MessageClass messageClass, const stun::Message& request)
{
    return std::make_shared<stun::Message>(messageClass, request.getMethod(), request.getTransactionId());
}

} // namespace

void NetSession::onStunRequest(const stun::MessagePtr& request, const std::shared_ptr<AsyncSocket>& socket,
                               const SocketAddress& source)
{
    if (request->getClass() != stun::MessageClass::Request)
        return;

    const bool hasCredentials =
        request->hasAttribute(AttributeType::Username) && request->hasAttribute(AttributeType::MessageIntegrity);
    if (hasCredentials && !isAuthentic(*request)) {
        sendErrorResponse(*request, socket, source, kUnauthorized, "Unauthorized");
        return;
    }
    if (!hasCredentials || request->getMethod() != stun::Method::Binding) {
        sendErrorResponse(*request, socket, source, kBadRequest, "Bad Request");
        return;
    }

    const auto response = makeResponse(stun::MessageClass::SuccessResponse, *request);
    response->addXorMappedAddress(source);
    signAndSend(response, socket, source);

    const QueuedCheck check{source, socket->localAddress(), readPriority(*request),
                            request->hasAttribute(AttributeType::UseCandidate)};
    if (state_ == SessionState::Checking)
        onIncomingCheck(check);
    else if (state_ == SessionState::Gathered && queuedChecks_.size() < kMaxRecorded)
        queuedChecks_.push_back(check);
}

bool NetSession::isAuthentic(const stun::Message& request) const
{
    if (!incomingUserName_.empty())
        return request.checkUsernameAndIntegrity(incomingUserName_, localPassword_);

    // The peer's checks often beat its description, so only our half of the user name is known yet.
    const auto userName = request.findAttribute(AttributeType::Username);
    return userName && userName->text().starts_with(localUfrag_ + ":") && request.checkIntegrity(localPassword_);
}

void NetSession::sendErrorResponse(const stun::Message& request, const std::shared_ptr<AsyncSocket>& socket,
                                   const SocketAddress& source, unsigned code, std::string_view reason)
{
    const auto response = makeResponse(stun::MessageClass::ErrorResponse, request);
    response->setErrorCode(code, reason);
    // RFC 5389 leaves such errors unsigned, but the peer's live checks need the signature.
    signAndSend(response, socket, source);
}

void NetSession::signAndSend(const std::shared_ptr<stun::Message>& response, const std::shared_ptr<AsyncSocket>& socket,
                             const SocketAddress& destination)
{
    response->addMessageIntegrity(localPassword_);
    response->addFingerprint();
    services_.stunAgent->sendMessage(response, socket, destination);
}

void NetSession::onIncomingCheck(const QueuedCheck& check)
{
    const CandidatePtr local = findCandidate(localCandidates_, check.local);
    if (!local) {
        CORVA_LOG(logger, Notice, "Incoming check does not match any local candidates");
        return;
    }
    const CandidatePtr remote = findOrLearnRemoteCandidate(check);
    if (!remote)
        return;

    CandidatePairPtr pair = checkList_.findPair(local, remote);
    if (!pair)
        pair = addTriggeredPair(local, remote);
    else if (pair != selectedPair_)
        triggerCheck(pair);

    if (pair && check.useCandidate && !controlling_) {
        pair->nominated = true;
        if (pair->state == PairState::Succeeded)
            selectPair(pair);
    }
}

CandidatePtr NetSession::findOrLearnRemoteCandidate(const QueuedCheck& check)
{
    if (const CandidatePtr known = findCandidate(remoteCandidates_, check.source)) {
        CORVA_LOG(logger, Debug, "Incoming check from %s matches existing candidate %s", check.source, *known);
        return known;
    }
    if (remoteCandidates_.size() >= kMaxRecorded)
        return nullptr;

    const auto learned = std::make_shared<Candidate>(CandidateType::PeerReflexive, check.source);
    learned->priority = check.priority;
    learned->foundation = makeRandomText(kLearnedFoundationLength);
    CORVA_LOG(logger, Debug, "Incoming check from %s did not match, created candidate %s", check.source, *learned);
    remoteCandidates_.push_back(learned);
    return learned;
}

CandidatePairPtr NetSession::addTriggeredPair(const CandidatePtr& local, const CandidatePtr& remote)
{
    if (checkList_.pairs().size() >= kMaxRecorded)
        return nullptr;

    const CandidatePairPtr pair = makeCandidatePair(local, remote, controlling_);
    pair->state = PairState::Waiting;
    CORVA_LOG(logger, Debug, "Adding new pair %s (%s), adding triggered check", *pair,
              controlling_ ? "controlling" : "not controlling");
    checkList_.insertPair(pair);
    triggeredChecks_.push_back(pair);
    return pair;
}

void NetSession::triggerCheck(const CandidatePairPtr& pair)
{
    switch (pair->state) {
    case PairState::Succeeded: CORVA_LOG(logger, Debug, "Pair %s already succeeded", *pair); return;
    case PairState::InProgress:
        if (pair->restarted) {
            CORVA_LOG(logger, Debug, "Already restarted pair %s, not cancelling", *pair);
            return;
        }
        // The peer's check has just opened its NAT for us, so a new check beats waiting for a retransmission.
        CORVA_LOG(logger, Debug, "Check for %s already in progress, cancelling", *pair);
        abandonCheck(*pair);
        [[fallthrough]];
    case PairState::Failed:
        CORVA_LOG(logger, Debug, "%s now waiting", *pair);
        pair->state = PairState::Waiting;
        [[fallthrough]];
    case PairState::Frozen:
    case PairState::Waiting:
        CORVA_LOG(logger, Debug, "Adding triggered check for %s", *pair);
        pair->restarted = true;
        // A second entry would start a second transaction, and the pair can only cancel one.
        if (std::ranges::find(triggeredChecks_, pair) == triggeredChecks_.end())
            triggeredChecks_.push_back(pair);
    }
}

} // namespace tervane::ice
