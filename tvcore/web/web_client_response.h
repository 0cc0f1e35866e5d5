#pragma once

#include "tvcore/core/buffers/buffer_chain.h"
#include "tvcore/core/data_pipe.h"
#include "tvcore/core/delegate.h"
#include "tvcore/web/message/message_headers.h"
#include "tvcore/web/web_client_error.h"

#include <memory>
#include <string>

namespace tervane {

class AsyncSocket;

/// A connection that has left HTTP.
struct TakenSocket {
    /// Empty when there was none to take.
    std::shared_ptr<AsyncSocket> socket;
    /// What had arrived together with the response's head; it comes before anything read from the socket.
    std::string receivedBytes;
};

/// The head of a response and the way to its body. Event-loop thread only.
class WebClientResponse {
public:
    using CompletionHandler = Delegate<void(WebClientError)>;

    virtual ~WebClientResponse() = default;

    /// Called once, provided that the response is still held: with NoError when the last piece of the body has been
    /// put into the sink, or with Aborted when the sink has failed. For a response without a body that is right after
    /// the request's response handler returns. Every other failure goes to the request's completion handler instead.
    virtual void setCompletionHandler(CompletionHandler handler) = 0;

    virtual const MessageHeaders& headers() const = 0;

    /// True from the start for a response without a body.
    virtual bool isComplete() const = 0;

    /// Link a sink inside the response handler: while none is linked, the body is read and dropped. Reading pauses
    /// while the sink is full. The source closes after the completion handler, and only if the body is whole.
    virtual std::shared_ptr<DataSourceImpl<BufferChainPtr>> getBodySource() = 0;

    /// Takes the connection over after a 101 answer. Call it inside the response handler.
    virtual TakenSocket takeSocket() = 0;
};

} // namespace tervane
