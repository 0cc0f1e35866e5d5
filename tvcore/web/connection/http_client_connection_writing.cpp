#include "tvcore/web/connection/http_client_connection.h"

#include "tvcore/core/log.h"
#include "tvcore/web/message/web_text.h"

#include <algorithm>

namespace tervane {

namespace {

const Logger logger = getLogger("httpclient");
const Logger messageLogger = getLogger("httpmsg");

constexpr std::string_view kChunkEnd = "\r\n";
constexpr std::string_view kEndMarker = "0\r\n\r\n";

std::string chunkSizeLine(std::size_t size)
{
    std::string line = HttpHeader::Crlf;
    for (; size != 0; size /= 16)
        line.insert(line.begin(), "0123456789ABCDEF"[size % 16]);
    return line;
}

} // namespace

void HttpClientConnection::startRequest(const std::shared_ptr<HttpConnectionUser>& request,
                                        std::shared_ptr<const std::string> body, bool chunked, Duration responseTimeout,
                                        Duration bodyTimeout)
{
    idleTimer_.stop();
    exchange_.request = request;
    exchange_.chunkedSend = chunked;
    exchange_.responseTimeout = responseTimeout;
    exchange_.bodyTimeout = bodyTimeout;
    exchange_.sendingHeaders = true;

    const MessageHeaders& head = buffers_->requestHead = headToSend(*request);
    const std::size_t bodySize = body ? body->size() : 0;
    CORVA_LOG(logger, Debug, "%s Starting request: '%s %s' with %u bytes of data", logName_, head.method(),
              head.uriPath(), bodySize);
    CORVA_LOG(messageLogger, Debug, "to %s:\n%s", destination_, HeaderLines{withoutSecrets(head.text())});

    try {
        if (!chunked)
            exchange_.unsentBodyBytes = std::max<std::uint64_t>(head.contentLength(), bodySize) - bodySize;
    } catch (const BadFormatError&) {
        CORVA_LOG(logger, Notice, "%s Request has a malformed Content-Length", logName_);
        return failRequestLater(WebClientError::WriteFailed);
    }

    sendList_.assign(1, head.text());
    if (bodySize != 0)
        sendList_.emplace_back(*body);
    buffers_->requestBody = std::move(body);
    write(makeDelegate<&HttpClientConnection::onHeadersSent>(this));
}

// A copy, because the request may change its head or go away while the socket is still writing.
MessageHeaders HttpClientConnection::headToSend(const HttpConnectionUser& request) const
{
    const MessageHeaders& head = request.requestHead();
    if (!isUsingProxy())
        return head;

    MessageHeaders forProxy(head.method(), request.url().text(), head.version());
    head.copyFieldsTo(forProxy);
    if (!forProxy.findField(HttpHeader::ProxyConnection))
        forProxy.addField(HttpHeader::ProxyConnection, "Keep-Alive");
    return forProxy;
}

bool HttpClientConnection::expectsMoreData() const
{
    return exchange_.chunkedSend ? !exchange_.sentEndMarker : exchange_.unsentBodyBytes != 0;
}

void HttpClientConnection::write(AsyncSocket::SendCallback done)
{
    writing_ = true;
    try {
        socket_->send(sendList_, done);
    } catch (const std::exception& error) {
        CORVA_LOG(logger, Notice, "%s Send failed: %s", logName_, error.what());
        failRequestLater(WebClientError::WriteFailed);
    }
}

void HttpClientConnection::onHeadersSent(std::size_t bytes, int error)
{
    writing_ = exchange_.sendingHeaders = false;
    if (error != 0) {
        CORVA_LOG(logger, Notice, "%s Send failed with code %d", logName_, error);
        return failRequest(WebClientError::WriteFailed);
    }
    CORVA_LOG(logger, Debug, "%s Finished sending %u bytes", logName_, bytes);
    continueWriting();
}

void HttpClientConnection::onContentSent(std::size_t bytes, int error)
{
    writing_ = false;
    buffers_->sendChain.reset();
    if (error != 0) {
        CORVA_LOG(logger, Notice, "%s Content send failed with code %u", logName_, error);
        return failRequest(WebClientError::WriteFailed);
    }
    if (exchange_.sentEndMarker)
        CORVA_LOG(logger, Debug, "%s Sent chunked encoding end marker", logName_);
    else
        CORVA_LOG(logger, Debug, "%s Sent %u bytes", logName_, bytes);
    continueWriting();
}

void HttpClientConnection::continueWriting()
{
    if (!expectsMoreData()) {
        exchange_.requestSent = true;
        armTimer();
    }
    sendContent();
}

void HttpClientConnection::sendContent()
{
    if (!socket_ || writing_ || exchange_.sendingHeaders || exchange_.request.expired())
        return;
    if (bodySink_->hasElement()) {
        BufferChainPtr chain = bodySink_->take();
        // A chunk of no bytes would be the end marker.
        if (chain->size() != 0)
            return sendChain(std::move(chain));
    }
    const bool nothingToCome = bodySink_->hasEnded() || (!exchange_.chunkedSend && !bodySink_->isLinked());
    if (nothingToCome && expectsMoreData())
        endContent();
}

void HttpClientConnection::sendChain(BufferChainPtr chain)
{
    if (!exchange_.chunkedSend) {
        if (chain->size() > exchange_.unsentBodyBytes) {
            CORVA_LOG(logger, Notice, "%s Request body is longer than its Content-Length", logName_);
            bodySink_->fail();
            return failRequestLater(WebClientError::WriteFailed);
        }
        exchange_.unsentBodyBytes -= chain->size();
    }

    chain->describe(sendList_);
    std::erase_if(sendList_, [](ConstBuffer buffer) { return buffer.size == 0; });
    if (exchange_.chunkedSend) {
        buffers_->chunkLine = chunkSizeLine(chain->size());
        sendList_.insert(sendList_.begin(), buffers_->chunkLine);
        sendList_.emplace_back(kChunkEnd);
    }
    buffers_->sendChain = std::move(chain);
    write(makeDelegate<&HttpClientConnection::onContentSent>(this));
}

void HttpClientConnection::endContent()
{
    if (!exchange_.chunkedSend) {
        CORVA_LOG(logger, Notice, "%s Request body is shorter than its Content-Length", logName_);
        return failRequestLater(WebClientError::WriteFailed);
    }
    exchange_.sentEndMarker = true;
    sendList_.assign(1, kEndMarker);
    write(makeDelegate<&HttpClientConnection::onContentSent>(this));
}

} // namespace tervane
