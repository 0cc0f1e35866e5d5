#include "tvcore/web/connection/http_client_connection.h"

#include "tvcore/core/buffers/buffer_chain_reader.h"
#include "tvcore/core/log.h"
#include "tvcore/web/message/http_status.h"
#include "tvcore/web/message/web_text.h"

#include <algorithm>
#include <cstring>

namespace tervane {

namespace {

const Logger logger = getLogger("httpclient");
const Logger messageLogger = getLogger("httpmsg");

struct HeadEnd {
    std::size_t position;
    std::size_t length;
};

HeadEnd findHeadEnd(StringSection received)
{
    const HeadEnd strict{received.find("\r\n\r\n"), 4};
    const HeadEnd bare{received.find("\n\n"), 2};
    return strict.position < bare.position ? strict : bare;
}

bool isInterim(std::uint32_t status)
{
    return status / 100 == 1 && status != HttpStatus::SwitchingProtocols;
}

} // namespace

void HttpClientConnection::startReceive()
{
    if (receiving_)
        return;
    bool readAll = false;
    if (exchange_.receivedHeaders) {
        listBodyBuffers();
        if (receiveList_.empty())
            return failRequest(WebClientError::OutOfMemory);
        readAll = buffers_->parser->needsFullRead();
    } else {
        const std::size_t used = exchange_.headerBytes;
        receiveList_.assign(1, {buffers_->headerBuf.data() + used, kHeaderBufferSize - used});
    }
    receiving_ = true;
    armTimer();
    try {
        socket_->receive(receiveList_, readAll, makeDelegate<&HttpClientConnection::onReceive>(this));
    } catch (const std::exception& error) {
        CORVA_LOG(logger, Notice, "%s Receive failed: %s", logName_, error.what());
        failRequestLater(WebClientError::ReadFailed);
    }
}

void HttpClientConnection::listBodyBuffers()
{
    WebEncodingParser& parser = *buffers_->parser;
    std::size_t skip = parser.getBufferOffset();
    std::size_t space = parser.getBufferSpace();
    receiveList_.clear();
    for (BufferSegment& segment : parser.getBuffer()) {
        const std::size_t skipped = std::min(skip, segment.length());
        const std::size_t length = std::min(space, segment.length() - skipped);
        if (length != 0)
            receiveList_.emplace_back(segment.data() + skipped, length);
        skip -= skipped;
        space -= length;
    }
}

// Neither a request whose body is still being produced nor a body that waits for its consumer is the peer's delay.
void HttpClientConnection::armTimer()
{
    if (receiving_ && (exchange_.requestSent || exchange_.receivedHeaders))
        requestTimer_.start(exchange_.receivedHeaders ? exchange_.bodyTimeout : exchange_.responseTimeout);
}

void HttpClientConnection::onReceive(std::size_t bytes, int error, bool endOfStream)
{
    receiving_ = false;
    requestTimer_.stop();
    if (error != 0 && !endOfStream)
        CORVA_LOG(logger, Notice, "%s Receive error: %d", logName_, error);
    if (exchange_.request.expired())
        return onIdleReceive(bytes, error, endOfStream);

    if (error != 0 || endOfStream) {
        exchange_.inputEnd = endOfStream ? WebClientError::ConnectionLost : WebClientError::ReadFailed;
        setCloseConnection();
    }
    if (bytes != 0)
        CORVA_LOG(logger, Debug, "%s Received %u bytes", logName_, bytes);
    runStep([&] { exchange_.receivedHeaders ? onBodyBytes(bytes) : onResponseHeaders(bytes); });
}

void HttpClientConnection::onIdleReceive(std::size_t bytes, int error, bool endOfStream)
{
    if (endOfStream)
        CORVA_LOG(logger, Debug, "%s Connection lost on idle connection, releasing", logName_);
    else if (error == 0)
        CORVA_LOG(logger, Debug, "%s onReceive(%s): No request!", logName_, bytes);
    abort();
}

// Everything received is used up, and the response is not complete.
void HttpClientConnection::continueReading()
{
    if (exchange_.inputEnd == WebClientError::NoError)
        return startReceive();

    if (exchange_.inputEnd == WebClientError::ConnectionLost) {
        if (!exchange_.receivedHeaders)
            CORVA_LOG(logger, Debug, "%s Connection lost before response received", logName_);
        else if (exchange_.chunkedResponse || exchange_.haveRspContentLength)
            CORVA_LOG(logger, Notice, "%s Connection lost before the end of the response body", logName_);
        else
            return finishExchange();
    }
    failRequest(exchange_.inputEnd);
}

void HttpClientConnection::onResponseHeaders(std::size_t bytes)
{
    exchange_.headerBytes += bytes;
    for (;;) {
        const StringSection received(buffers_->headerBuf.data(), exchange_.headerBytes);
        const HeadEnd end = findHeadEnd(received);
        if (end.position == StringSection::npos)
            break;
        CORVA_LOG(logger, Debug, "%s Found double CRLF at %u", logName_, end.position);

        const StringSection head = received.substr(0, end.position + end.length);
        const StringSection rest = received.substr(head.size());
        auto response = parseResponse(head);
        if (!response)
            return failRequest(WebClientError::BadFormat);
        if (!isInterim(response->headers().status())) {
            exchange_.headerBytes = head.size();
            exchange_.bytesAfterHead = rest;
            return deliverResponse(std::move(response));
        }
        std::memmove(buffers_->headerBuf.data(), rest.data(), rest.size());
        exchange_.headerBytes = rest.size();
    }

    CORVA_LOG(logger, Debug, "%s Double CRLF not found", logName_);
    if (exchange_.headerBytes < kHeaderBufferSize)
        return continueReading();
    CORVA_LOG(logger, Notice, "%s Exceeded header buffer size", logName_);
    failRequest(WebClientError::BadFormat);
}

std::shared_ptr<NetHttpClientResponse> HttpClientConnection::parseResponse(StringSection head)
{
    try {
        auto response = std::make_shared<NetHttpClientResponse>(head, bodySource_,
                                                                makeDelegate<&HttpClientConnection::takeSocket>(this));
        CORVA_LOG(messageLogger, Debug, "from %s:\n%s", destination_, HeaderLines{withoutSecrets(head)});
        return response;
    } catch (const std::exception& error) {
        CORVA_LOG(logger, Notice, "%s Failed to parse response: %s", logName_, error.what());
        return nullptr;
    }
}

// Throws BadFormatError when the length of the body cannot be told.
void HttpClientConnection::setupResponseBody(const MessageHeaders& head)
{
    const char* const connectionField = isUsingProxy() ? HttpHeader::ProxyConnection : HttpHeader::Connection;
    if (head.fieldEquals(connectionField, "close")) {
        CORVA_LOG(logger, Debug, "%s Response requested connection close", logName_);
        setCloseConnection();
    }
    const bool isErrorStatus = !isSuccessStatus(head.status()) && head.status() != HttpStatus::Unauthorized;
    if ((isErrorStatus && !head.findField(connectionField)) || head.status() == HttpStatus::SwitchingProtocols)
        setCloseConnection();

    exchange_.chunkedResponse = head.isChunked();
    if (exchange_.chunkedResponse)
        CORVA_LOG(logger, Debug, "%s Response uses chunked transfer encoding", logName_);

    if (const auto length = head.findField(HttpHeader::ContentLength)) {
        try {
            exchange_.rspContentLength = head.contentLength();
            exchange_.haveRspContentLength = true;
            CORVA_LOG(logger, Debug, "%s Response content length is %u", logName_, exchange_.rspContentLength);
        } catch (const BadFormatError&) {
            CORVA_LOG(logger, Notice, "%s Failed to parse Content-Length field: %s", logName_, length.value());
        }
    }
    exchange_.expectResponseBody = head.hasBody(buffers_->requestHead.method());
}

void HttpClientConnection::deliverResponse(std::shared_ptr<NetHttpClientResponse> response)
{
    const MessageHeaders& head = response->headers();
    exchange_.receivedHeaders = true;
    try {
        setupResponseBody(head);
    } catch (const BadFormatError&) {
        CORVA_LOG(logger, Notice, "%s Failed to process response headers", logName_);
        return failRequest(WebClientError::BadFormat);
    }

    auto request = exchange_.request.lock();
    if (!exchange_.expectResponseBody) {
        CORVA_LOG(logger, Debug, "%s Not expecting response content, reporting done", logName_);
        bodySource_->close();
        response->complete(WebClientError::NoError);
    }
    CORVA_LOG(logger, Debug, "%s Got response: %u %s", logName_, head.status(), head.reason());

    const std::uint64_t id = exchangeId_;
    exchange_.response = response;
    const bool accepted = request->onResponse(std::move(response));
    if (id != exchangeId_)
        return;
    if (!exchange_.expectResponseBody)
        return finishExchange();
    if (!accepted)
        return abort();

    // A request that its owner has just let go is told nothing more. It lives to the end of this step, though, so that
    // a short body which is here already does not cost the connection.
    if (request.use_count() == 1)
        exchange_.request.reset();
    else
        request.reset();
    startBody();
}

void HttpClientConnection::startBody()
{
    if (!socket_)
        return failResponse(WebClientError::Aborted);

    std::unique_ptr<WebEncodingParser>& parser = buffers_->parser;
    if (exchange_.chunkedResponse)
        parser = std::make_unique<ChunkedEncodingParser>(bufferPool_);
    else
        parser = std::make_unique<PlainEncodingParser>(bufferPool_, exchange_.rspContentLength);

    const StringSection received = std::exchange(exchange_.bytesAfterHead, {});
    if (parser->getBuffer().size() < received.size())
        return failRequest(WebClientError::OutOfMemory);
    BufferChainReader(parser->getBuffer()).write(received);
    onBodyBytes(received.size());
}

void HttpClientConnection::onBodyBytes(std::size_t count)
{
    exchange_.totalReceived += count;
    buffers_->parser->onDataReceived(count);
    pumpResponseBody();
}

void HttpClientConnection::onBodySourceReady()
{
    if (buffers_->parser)
        runStep([this] { pumpResponseBody(); });
}

// No read is started while the parser holds output, which bounds the memory that a slow consumer ties up.
void HttpClientConnection::pumpResponseBody()
{
    if (bodySource_->status() != 0) {
        CORVA_LOG(logger, Debug, "%s Pipeline source error %u", logName_, bodySource_->status());
        return failResponse(WebClientError::Aborted);
    }

    WebEncodingParser& parser = *buffers_->parser;
    if (BufferChainPtr output = parser.getOutput()) {
        if (bodySource_->isLinked() && !bodySource_->canOffer()) {
            CORVA_LOG(logger, Debug, "%s Source is blocked", logName_);
            return;
        }
        parser.clearOutput();
        const std::uint64_t id = exchangeId_;
        const auto source = bodySource_;
        source->offer(std::move(output));
        // The consumer may have cancelled, taken the socket or failed its sink; the last two come back here later.
        if (id != exchangeId_ || !socket_ || source->status() != 0)
            return;
    }

    if (parser.failure() != WebClientError::NoError)
        return failRequest(parser.failure());
    if (!parser.isComplete())
        return continueReading();
    CORVA_LOG(logger, Debug, "%s Parser finished, completing request", logName_);
    finishExchange();
}

TakenSocket HttpClientConnection::takeSocket()
{
    setCloseConnection();
    requestTimer_.stop();
    TakenSocket taken;
    taken.receivedBytes = std::exchange(exchange_.bytesAfterHead, {});
    taken.socket = abandonSocket();
    // A body cannot go on without the socket.
    buffers_->parser.reset();
    reactor_->post(token_, [this] { failResponse(WebClientError::Aborted); });
    return taken;
}

} // namespace tervane
