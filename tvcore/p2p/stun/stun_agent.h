#pragma once

#include "tvcore/core/cancelable_task.h"
#include "tvcore/core/delegate.h"
#include "tvcore/core/liveness_token.h"
#include "tvcore/core/time.h"
#include "tvcore/net/async_socket.h"
#include "tvcore/p2p/stun/message.h"

#include <functional>
#include <memory>
#include <string>

namespace tervane::stun {

using MessagePtr = std::shared_ptr<const Message>;

/// An error response is an answer too. A transaction fails by timing out or by losing its socket.
enum class TransactionResult : unsigned { Answered = 0, Failed = 1 };

/// Runs STUN transactions over sockets that belong to others. Event-loop thread only.
class StunAgent {
public:
    /// A failed transaction has no response and no addresses.
    using Completion = std::function<void(TransactionResult result, const MessagePtr& response,
                                          const SocketAddress& source, const SocketAddress& local)>;
    using RequestHandler = Delegate<void(const MessagePtr& message, const std::shared_ptr<AsyncSocket>& socket,
                                         const SocketAddress& source)>;

    virtual ~StunAgent() = default;

    /// Sends, resends and times out the pending requests. To be called every 20 ms.
    virtual void processRequests() = 0;

    /// Gives a response to its transaction, and a request or indication to the handler. False when the datagram is not
    /// STUN.
    virtual bool handlePacket(const std::shared_ptr<AsyncSocket>& socket, const SocketAddress& source,
                              ConstBuffer datagram, bool requireFingerprint, RequestHandler handler) = 0;

    /// Sends a message that expects no answer, at once.
    virtual void sendMessage(const MessagePtr& message, const std::shared_ptr<AsyncSocket>& socket,
                             const SocketAddress& destination) = 0;

    /// Starts a transaction. Responses must be signed with `integrityKey` unless that is empty. The completion never
    /// runs inside this call, after the owner is gone or after the handle was cancelled.
    virtual TaskHandle sendRequest(LivenessGuard owner, MessagePtr request, const std::shared_ptr<AsyncSocket>& socket,
                                   const SocketAddress& destination, Duration rto, std::string integrityKey,
                                   Completion completion) = 0;

    virtual TransactionId createTransactionId() = 0;
};

} // namespace tervane::stun
