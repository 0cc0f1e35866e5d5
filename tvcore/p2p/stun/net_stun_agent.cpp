/*
 * Keeps a list of outstanding STUN requests, resends each with doubling delays, and ends it on a
 * matching response, a timeout, a lost socket or a cancel. sendRequest makes the first attempt
 * itself; after that, repeated processRequests calls drive sends and timeouts, while handlePacket
 * brings in the responses. These endings all go through removeRequest, which takes the request off
 * the list before its completion runs, so a completion finds the agent's state consistent.
 */
#include "tvcore/p2p/stun/net_stun_agent.h"

#include "tvcore/core/log.h"

#include <algorithm>
#include <stdexcept>

namespace tervane::stun {

namespace {

const Logger logger = getLogger("stunagent");

// Counts the first send too, so there are at most six resends.
constexpr int kMaxSends = 7;
constexpr int kFinalTimeoutFactor = 16;
constexpr Duration kRequestSpacing = Duration::milliseconds(20);

} // namespace

struct NetStunAgent::PendingRequest {
    explicit PendingRequest(NetStunAgent& agent) : task([this, &agent] { agent.cancelRequest(*this); }) {}
    ~PendingRequest() { CORVA_LOG(logger, Debug, "Disposing of pending request 0x%x", id()); }

    std::uintptr_t id() const { return reinterpret_cast<std::uintptr_t>(this); }

    // Consulted only on removal: an expired owner silences the completion but does not stop the
    // resends.
    LivenessGuard owner;
    std::weak_ptr<AsyncSocket> socket;
    Completion completion;
    SocketAddress destination;
    MessagePtr message;
    std::string integrityKey;
    // Monotonic microseconds; means nothing while sendsLeft is still kMaxSends.
    std::int64_t lastSent = 0;
    int sendsLeft = kMaxSends;
    Duration timeout;
    Duration finalTimeout;
    CancelableTask task;
};

NetStunAgent::NetStunAgent(std::shared_ptr<TimeProvider> timeProvider, std::shared_ptr<RandomSource> random)
    : timeProvider_(std::move(timeProvider)), random_(std::move(random))
{}

NetStunAgent::~NetStunAgent() = default;

void NetStunAgent::processRequests()
{
    const std::int64_t now = timeProvider_->monotonic();

    // A completion may cancel or add requests, or destroy the agent; each entry of this copy shows if it is still due.
    const std::vector<std::weak_ptr<PendingRequest>> pass(requests_.begin(), requests_.end());
    for (const auto& entry : pass) {
        PendingRequest* request = entry.lock().get();
        if (!request || processRequest(*request, now))
            continue;
        CORVA_LOG(logger, Debug, "Request 0x%x failed, removing", request->id());
        // The local copy keeps the callable alive after its request is destroyed. It is empty when
        // the owner has gone.
        if (const Completion completion = removeRequest(*request))
            completion(TransactionResult::Failed, nullptr, {}, {});
    }
}

bool NetStunAgent::processRequest(PendingRequest& request, std::int64_t now)
{
    const Duration elapsed = Duration::microseconds(now - request.lastSent);
    // After the last send only the final wait counts, and the socket is no longer looked at.
    if (request.sendsLeft == 0) {
        if (elapsed < request.finalTimeout)
            return true;
        CORVA_LOG(logger, Debug, "Request 0x%x timed out", request.id());
        return false;
    }

    const auto socket = request.socket.lock();
    if (!socket) {
        CORVA_LOG(logger, Debug, "Socket for request 0x%x no longer exists", request.id());
        return false;
    }

    // Must come before the doubling below, or a request held back by the spacing would double its
    // timeout on every pass. A send stamps a time no earlier than `now`, so one pass sends at most
    // one request.
    if (lastRequestSent_ && Duration::microseconds(now - *lastRequestSent_) < kRequestSpacing)
        return true;
    if (request.sendsLeft < kMaxSends) {
        if (elapsed < request.timeout)
            return true;
        // With an rto of 500 ms the sends fall at 0, 500, 1500, 3500, 7500, 15500 and 31500 ms at
        // the earliest, and the request fails 16 * 500 = 8000 ms after the last, at 39500 ms.
        request.timeout = request.timeout * 2;
    }

    CORVA_LOG(logger, Debug, "(Re)sending request 0x%x", request.id());
    // Counted first, so that a send that keeps throwing still runs out.
    --request.sendsLeft;
    lastRequestSent_ = request.lastSent = timeProvider_->monotonic();
    sendMessage(request.message, socket, request.destination);
    return true;
}

bool NetStunAgent::handlePacket(const std::shared_ptr<AsyncSocket>& socket, const SocketAddress& source,
                                ConstBuffer datagram, bool requireFingerprint, RequestHandler handler)
{
    if (!Message::isStunPacket(datagram, requireFingerprint))
        return false;

    const MessagePtr message = std::make_shared<Message>(datagram);
    // Malformed STUN is dropped but still reported as consumed, so the caller does not take it for
    // other data.
    if (!message->isValid())
        return true;

    const MessageClass messageClass = message->getClass();
    if (messageClass == MessageClass::SuccessResponse || messageClass == MessageClass::ErrorResponse)
        handleResponse(message, *socket, source);
    else if (handler)
        handler(message, socket, source);
    return true;
}

void NetStunAgent::handleResponse(const MessagePtr& response, AsyncSocket& socket, const SocketAddress& source)
{
    const auto match = std::ranges::find(requests_, response->getTransactionId(),
                                         [](const auto& request) { return request->message->getTransactionId(); });
    if (match == requests_.end())
        return;
    PendingRequest& request = **match;
    // A response that fails the check leaves the request pending, so a genuine one can still
    // complete it.
    if (!request.integrityKey.empty() && !response->checkIntegrity(request.integrityKey))
        return;

    CORVA_LOG(logger, Debug, "0x%x: Got response from %s", request.id(), source);
    if (const Completion completion = removeRequest(request))
        completion(TransactionResult::Answered, response, source, socket.localAddress());
}

void NetStunAgent::sendMessage(const MessagePtr& message, const std::shared_ptr<AsyncSocket>& socket,
                               const SocketAddress& destination)
{
    socket->sendTo(destination, message->bytes());
}

TaskHandle NetStunAgent::sendRequest(LivenessGuard owner, MessagePtr request,
                                     const std::shared_ptr<AsyncSocket>& socket, const SocketAddress& destination,
                                     Duration rto, std::string integrityKey, Completion completion)
{
    if (request->getClass() != MessageClass::Request)
        throw std::logic_error("sendRequest: Not a request");

    // The reference outlasts growth of the vector, since the elements are pointers to separate
    // objects.
    PendingRequest& pending = *requests_.emplace_back(std::make_shared<PendingRequest>(*this));
    pending.owner = std::move(owner);
    pending.socket = socket;
    pending.completion = std::move(completion);
    pending.destination = destination;
    pending.message = std::move(request);
    pending.integrityKey = std::move(integrityKey);
    pending.timeout = rto;
    pending.finalTimeout = rto * kFinalTimeoutFactor;
    CORVA_LOG(logger, Debug, "Initiating request 0x%x from %s to %s, rto %ums", pending.id(),
              socket ? socket->localAddress() : SocketAddress(), destination, rto.totalMilliseconds());

    // Success may also mean that the spacing has put the first send off to a later pass. A null or
    // expired socket fails here, and the caller gets the exception instead of a completion.
    if (!processRequest(pending, timeProvider_->monotonic())) {
        cancelRequest(pending);
        throw std::runtime_error("Unexpectedly failed to process request");
    }
    return pending.task.start();
}

TransactionId NetStunAgent::createTransactionId()
{
    std::array<std::uint8_t, TransactionId::kSize> bytes;
    random_->fill(bytes);
    return TransactionId(bytes);
}

void NetStunAgent::cancelRequest(PendingRequest& request)
{
    CORVA_LOG(logger, Debug, "Cancelling request 0x%x", request.id());
    // The returned completion is discarded, so cancelling never calls it.
    removeRequest(request);
}

StunAgent::Completion NetStunAgent::removeRequest(PendingRequest& request)
{
    // Completion and owner are read first because the erase destroys the request. It must still be
    // in the list, and the caller's reference dangles afterwards.
    Completion completion = std::move(request.completion);
    const bool owed = !request.owner.expired();
    requests_.erase(std::ranges::find(requests_, &request, &std::shared_ptr<PendingRequest>::get));
    return owed ? std::move(completion) : nullptr;
}

} // namespace tervane::stun
