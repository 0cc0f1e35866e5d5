#pragma once

#include "tvcore/core/buffers/buffer_chain.h"
#include "tvcore/core/data_pipe.h"
#include "tvcore/core/delegate.h"
#include "tvcore/core/time.h"
#include "tvcore/web/message/message_headers.h"
#include "tvcore/web/web_client_error.h"
#include "tvcore/web/web_client_response.h"

#include <cstddef>
#include <memory>

namespace tervane {

/// One HTTP request. Event-loop thread only.
///
/// A started request ends exactly once: in its own completion handler when it fails, before or after the response was
/// handed over, and otherwise in the completion handler of its response. No handler runs inside the call that starts
/// it. Handlers may cancel or release the request.
///
/// Releasing the last reference cancels, so keep the request until the response's body has ended.
class WebClientRequest {
public:
    enum class State {
        New = 0,
        /// Also again after a challenge, a redirect or a lost connection.
        WaitingForConnection = 1,
        Sending = 2,
        /// The connection has the whole request. A request that succeeds stays in this state.
        Sent = 3,
        Failed = 4,
    };

    using ResponseHandler = Delegate<void(std::shared_ptr<WebClientResponse>)>;
    using CompletionHandler = Delegate<void(WebClientError)>;

    static constexpr Duration kDefaultResponseTimeout = Duration::seconds(60);
    static constexpr Duration kDefaultBodyTimeout = Duration::minutes(10);

    virtual ~WebClientRequest() = default;

    /// Called once, with the head of the final response, after any challenge and redirects. If it throws, the request
    /// fails with Aborted, whether or not the response has a body.
    virtual void setResponseHandler(ResponseHandler handler) = 0;
    /// Called once if the request fails, also while the body is arriving. Never called on success.
    virtual void setCompletionHandler(CompletionHandler handler) = 0;

    /// Bounds the wait for a connection, connecting, and each read until the response's head is complete. Zero means
    /// no limit.
    virtual void setResponseTimeout(Duration timeout) = 0;
    /// Bounds each read of the body. Zero means no limit.
    virtual void setBodyTimeout(Duration timeout) = 0;

    /// Fields may be added until the request starts.
    virtual MessageHeaders& headers() = 0;

    /// Has the connection closed after this request.
    virtual void setCloseConnection() = 0;
    /// Gives the request a connection of its own, which the pool neither counts against its limits nor makes wait
    /// behind them: for a request whose answer a peer that has gone silent holds back for the whole response time-out,
    /// while the requests to other peers would wait. Should the exchange leave the connection reusable, it is kept idle
    /// for the next request of its own to that peer, apart from those of other requests.
    virtual void setOwnConnection() = 0;
    /// For a response that goes on for as long as the request lives, such as a stream's download. The request then
    /// holds a connection of its own, which closes after this request.
    virtual void setEndlessResponse() = 0;
    /// Lets a GET follow up to ten 301, 302 and 307 answers. The caller's fields do not go along.
    virtual void setFollowRedirects(bool follow) = 0;

    /// Starts the request with a copy of the body, which may be empty. Throws `std::logic_error` unless it is New.
    virtual void send(const void* body, std::size_t length) = 0;
    /// Starts the request with a body that arrives through the body sink and ends when that sink's source closes. It is
    /// sent in chunks unless there is a Content-Length field. Throws `std::logic_error` unless the request is New.
    ///
    /// Once a piece of the body has gone out, the request is no longer repeated for a challenge or a lost connection.
    virtual void startStreaming() = 0;
    virtual std::shared_ptr<DataSinkImpl<BufferChainPtr>> getBodySink() = 0;

    virtual State getState() const = 0;

    /// Ends the request in whatever phase it is. No handler of it or of its response is called afterwards.
    virtual void cancel() = 0;
};

} // namespace tervane
