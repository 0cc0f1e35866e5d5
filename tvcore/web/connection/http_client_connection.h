#pragma once

#include "tvcore/core/data_pipe.h"
#include "tvcore/net/async_socket.h"
#include "tvcore/web/connection/deadline_timer.h"
#include "tvcore/web/connection/http_connection_user.h"
#include "tvcore/web/connection/http_connector.h"
#include "tvcore/web/connection/net_http_client_response.h"
#include "tvcore/web/diagnostics_provider.h"
#include "tvcore/web/message/web_encoding_parser.h"

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace tervane {

/// One persistent HTTP/1.1 connection, which carries one exchange at a time. Held by shared pointer; event-loop thread
/// only.
///
/// Any call out to a request, a response or a body's consumer may end the exchange and even start the next one. So an
/// exchange is always taken down before its end is reported, and work that goes on after a call out first compares the
/// exchange id.
class HttpClientConnection final : public DiagnosticsProvider,
                                   public std::enable_shared_from_this<HttpClientConnection> {
public:
    enum class State { NotConnected, Connecting, Connected, Failed };

    /// Told when an exchange is over and the connection is free again, and once with `close` when it is of no more use.
    using ReleaseHandler = Delegate<void(HttpClientConnection& connection, bool close)>;
    using ConnectHandler = Delegate<void(WebClientError result)>;

    /// A response head has to fit, with its empty line.
    static constexpr std::size_t kHeaderBufferSize = 4096;
    static constexpr Duration kIdleTimeout = Duration::seconds(30);

    HttpClientConnection(std::shared_ptr<Reactor> reactor, std::shared_ptr<BufferChainAllocator> bufferPool,
                         std::shared_ptr<HttpConnector> connector, std::string scheme, std::string destination);
    ~HttpClientConnection() override;

    void setReleaseHandler(ReleaseHandler handler) { releaseHandler_ = handler; }

    const std::string& getScheme() const { return scheme_; }
    const std::string& getDestination() const { return destination_; }
    const std::string& getLogName() const { return logName_; }
    State getState() const { return state_; }
    /// Whether a request could be started on it. A connection that was given up keeps its state, but is not usable.
    bool isUsable() const { return !givenUp_ && (state_ == State::NotConnected || state_ == State::Connected); }

    /// Changes whenever an exchange ends, so that a request can tell whether the connection is still working for it.
    std::uint64_t exchangeId() const { return exchangeId_; }

    bool isUsingProxy() const;
    std::shared_ptr<WebClientAuthenticator> getProxyAuthenticator() const;
    std::string getProxyUrl() const;

    /// The handler is called later, unless the connection is aborted first. A timeout of zero means no limit.
    void connect(ConnectHandler handler, Duration timeout);

    /// Writes the request's head and `body`, which may be null. Any further body comes through the body sink.
    void startRequest(const std::shared_ptr<HttpConnectionUser>& request, std::shared_ptr<const std::string> body,
                      bool chunked, Duration responseTimeout, Duration bodyTimeout);
    /// A new one for each exchange.
    const std::shared_ptr<DataSinkImpl<BufferChainPtr>>& getBodySink() const { return bodySink_; }

    /// Makes the present exchange the last one.
    void setCloseConnection() { exchange_.closeConnection = true; }
    /// Ends the exchange, if there is one, without telling its request or response, and gives the connection up.
    void abort();

    void getDiagnostics(JsonBuilder json) const override;

private:
    /// All memory that the socket's operations use. When they are abandoned, it goes to the socket.
    struct Buffers {
        MessageHeaders requestHead;
        std::shared_ptr<const std::string> requestBody;
        BufferChainPtr sendChain;
        std::string chunkLine;
        std::array<char, kHeaderBufferSize> headerBuf;
        std::unique_ptr<WebEncodingParser> parser;
    };

    struct Exchange {
        ConnectHandler connectHandler;
        std::weak_ptr<HttpConnectionUser> request;
        std::weak_ptr<NetHttpClientResponse> response;
        bool closeConnection = false;
        Duration responseTimeout;
        Duration bodyTimeout;

        bool chunkedSend = false;
        /// What the request's Content-Length promises beyond the bytes handed to the socket.
        std::uint64_t unsentBodyBytes = 0;
        bool sendingHeaders = false;
        bool sentEndMarker = false;
        bool requestSent = false;

        std::size_t headerBytes = 0;
        /// What followed the response's head in the header buffer and has not been passed on.
        StringSection bytesAfterHead;
        bool receivedHeaders = false;
        bool expectResponseBody = false;
        bool chunkedResponse = false;
        bool haveRspContentLength = false;
        std::uint64_t rspContentLength = 0;
        std::uint64_t totalReceived = 0;
        /// How the input has ended: ConnectionLost or ReadFailed. It is acted on once the bytes before it are used up.
        WebClientError inputEnd = WebClientError::NoError;
    };

    // Connecting and ending exchanges: http_client_connection.cpp
    void onConnected(WebClientError result, std::shared_ptr<AsyncSocket> socket);
    void failConnect(WebClientError error);
    void onRequestTimeout();
    void onIdleTimeout();
    void finishExchange();
    void failRequest(WebClientError error);
    void failResponse(WebClientError error);
    void failRequestLater(WebClientError error);
    void keepAlive();
    void resetExchange();
    void detachExchange();
    void notifyRelease(bool close);
    std::shared_ptr<AsyncSocket> abandonSocket();

    /// Runs a step that calls out. An exception on its way to the loop must not leave the exchange open for ever.
    template <typename Step>
    void runStep(Step step)
    {
        const auto self = shared_from_this();
        const std::uint64_t id = exchangeId_;
        try {
            step();
        } catch (...) {
            if (id == exchangeId_)
                failRequest(WebClientError::Aborted);
            throw;
        }
    }

    // Writing requests: http_client_connection_writing.cpp
    MessageHeaders headToSend(const HttpConnectionUser& request) const;
    bool expectsMoreData() const;
    void write(AsyncSocket::SendCallback done);
    void onHeadersSent(std::size_t bytes, int error);
    void sendContent();
    void sendChain(BufferChainPtr chain);
    void endContent();
    void onContentSent(std::size_t bytes, int error);
    void continueWriting();

    // Reading responses: http_client_connection_reading.cpp
    void startReceive();
    void listBodyBuffers();
    void armTimer();
    void onReceive(std::size_t bytes, int error, bool endOfStream);
    void onIdleReceive(std::size_t bytes, int error, bool endOfStream);
    void continueReading();
    void onResponseHeaders(std::size_t bytes);
    std::shared_ptr<NetHttpClientResponse> parseResponse(StringSection head);
    void setupResponseBody(const MessageHeaders& head);
    void deliverResponse(std::shared_ptr<NetHttpClientResponse> response);
    void startBody();
    void onBodyBytes(std::size_t count);
    void onBodySourceReady();
    void pumpResponseBody();
    TakenSocket takeSocket();

    const std::shared_ptr<Reactor> reactor_;
    const std::shared_ptr<BufferChainAllocator> bufferPool_;
    const std::string scheme_;
    const std::string destination_;
    std::string logName_;
    ReleaseHandler releaseHandler_;
    State state_ = State::NotConnected;
    bool givenUp_ = false;

    std::shared_ptr<HttpConnector> connector_;
    std::shared_ptr<AsyncSocket> socket_;
    std::shared_ptr<Buffers> buffers_ = std::make_shared<Buffers>();
    std::vector<ConstBuffer> sendList_;
    std::vector<MutableBuffer> receiveList_;
    bool writing_ = false;
    bool receiving_ = false;

    std::uint64_t exchangeId_ = 0;
    Exchange exchange_;
    std::shared_ptr<DataSourceImpl<BufferChainPtr>> bodySource_;
    std::shared_ptr<DataSinkImpl<BufferChainPtr>> bodySink_;

    DeadlineTimer requestTimer_;
    DeadlineTimer idleTimer_;
    /// Renewed with each exchange.
    LivenessToken token_;
};

} // namespace tervane
