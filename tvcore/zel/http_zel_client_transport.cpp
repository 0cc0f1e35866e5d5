#include "tvcore/zel/http_zel_client_transport.h"

#include "tvcore/core/exception_text.h"
#include "tvcore/core/log.h"
#include "tvcore/core/random_source.h"
#include "tvcore/web/http_exchange.h"
#include "tvcore/web/message/http_status.h"
#include "tvcore/web/web_service_client.h"
#include "tvcore/zel/byte_reader.h"
#include "tvcore/zel/byte_writer.h"

#include <array>
#include <new>
#include <stdexcept>
#include <utility>

namespace tervane {

namespace {

const Logger logger = getLogger("zelhttp");

constexpr const char* kContentType = "application/zel-stream";
constexpr std::size_t kSessionIdBytes = 16;

// The channel prefix is this mark, two zero bytes and the channel.
constexpr std::uint8_t kPrefixMark = '$';
constexpr std::size_t kPrefixSize = 4;
/// The most that the recorder takes for one object with its prefix.
constexpr std::size_t kMaxSendSize = 512;

std::string makeSessionId(RandomSource& random)
{
    constexpr const char* kDigits = "0123456789abcdef";
    std::array<std::uint8_t, kSessionIdBytes> bytes;
    random.fill(bytes);
    std::string id;
    for (const std::uint8_t byte : bytes)
        id += {kDigits[byte >> 4], kDigits[byte & 0x0F]};
    return id;
}

} // namespace

HttpZelClientTransport::HttpZelClientTransport(std::shared_ptr<Reactor> reactor,
                                               std::shared_ptr<WebServiceClient> serviceClient,
                                               std::shared_ptr<BufferChainAllocator> allocator,
                                               std::shared_ptr<RandomSource> random)
    : reactor_(std::move(reactor)), serviceClient_(std::move(serviceClient)), allocator_(std::move(allocator)),
      random_(std::move(random)), host_(serviceClient_->getHost())
{}

HttpZelClientTransport::~HttpZelClientTransport()
{
    cancelRequests();
    for (PendingCloseRequest& request : closeRequests_)
        request.exchange->cancel();
}

void HttpZelClientTransport::connect(ConnectCallback callback)
{
    reset();
    state_ = State::Connecting;
    connectCallback_ = std::move(callback);
    postFinishing_ = true;
    try {
        openSession();
    } catch (...) {
        failLater(currentExceptionText());
    }
}

void HttpZelClientTransport::disconnect()
{
    if (state_ != State::Disconnected)
        CORVA_LOG(logger, Debug, "[%s] Ending the session", logName_);
    reset();
}

void HttpZelClientTransport::openSession()
{
    const std::string id = makeSessionId(*random_);
    sessionPath_ = "/streaming?sessid=" + id;
    logName_ = host_ + "/" + id;
    CORVA_LOG(logger, Debug, "[%s] Connecting to %s, target %s", logName_, host_, sessionPath_);

    getRequest_ = createRequest("GET", sessionPath_);
    getRequest_->headers().addField(HttpHeader::Accept, kContentType);
    getRequest_->headers().addField(HttpHeader::Connection, "close");
    // The recorder is quiet whenever the player holds back its acknowledgements, or a clip stands at its end. Whether
    // it is still there is told by the answers to the POSTs, which carry the keep-alives.
    getRequest_->setBodyTimeout(Duration());
    // Every stream that is refused a WebSocket has a session, and so many would otherwise take all of the pool's
    // connections, leaving none for their POSTs.
    getRequest_->setEndlessResponse();
    getRequest_->setResponseHandler(makeDelegate<&HttpZelClientTransport::onGetResponse>(this));
    getRequest_->setCompletionHandler(makeDelegate<&HttpZelClientTransport::onGetFailed>(this));
    getRequest_->send(nullptr, 0);

    // A proxy may hold the GET's answer back until it has some body, so the session is also confirmed by a POST.
    std::array<std::uint8_t, zel::kObjectHeaderSize> noop;
    zel::ByteWriter(noop).write(zel::ObjectHeader{zel::ObjectType::Noop, noop.size()});
    noopPost_ = createPost();
    noopPost_->setResponseHandler(makeDelegate<&HttpZelClientTransport::onNoopResponse>(this));
    noopPost_->setCompletionHandler(makeDelegate<&HttpZelClientTransport::onNoopFailed>(this));
    noopPost_->send(noop.data(), noop.size());
}

std::shared_ptr<WebClientRequest> HttpZelClientTransport::createRequest(StringSection method, const std::string& path)
{
    auto request = serviceClient_->createRequest(method, path);
    // Every request of a session may wait the whole response time-out for a recorder that has gone dark, and many
    // sessions would otherwise hold every pooled connection, so that requests to other recorders wait behind them.
    request->setOwnConnection();
    return request;
}

std::shared_ptr<WebClientRequest> HttpZelClientTransport::createPost()
{
    auto request = createRequest("POST", sessionPath_);
    request->headers().addField(HttpHeader::ContentType, kContentType);
    return request;
}

void HttpZelClientTransport::onGetResponse(std::shared_ptr<WebClientResponse> response)
{
    const MessageHeaders& head = response->headers();
    const bool ok = head.status() == HttpStatus::Ok && !response->isComplete();
    CORVA_LOG(logger, ok ? Debug : Notice, "[%s] GET response: %u %s", logName_, head.status(), head.reason());
    if (!ok)
        return handleFailure();

    getResponse_ = std::move(response);
    downstream_ =
        std::make_shared<DataSinkImpl<BufferChainPtr>>(makeDelegate<&HttpZelClientTransport::onGetData>(this));
    connectSourceToSink(getResponse_->getBodySource(), downstream_, reactor_);
    if (state_ == State::Connecting) {
        CORVA_LOG(logger, Debug, "[%s] Completing connect on GET response", logName_);
        completeConnect(true);
    }
}

void HttpZelClientTransport::onNoopResponse(std::shared_ptr<WebClientResponse> response)
{
    const MessageHeaders& head = response->headers();
    const bool ok = isSuccessStatus(head.status());
    CORVA_LOG(logger, ok ? Debug : Notice, "[%s] Noop response: %u %s", logName_, head.status(), head.reason());
    if (!ok)
        return handleFailure();

    retirePost(noopPost_);
    if (state_ == State::Connecting) {
        CORVA_LOG(logger, Debug, "[%s] Completing connect on noop response", logName_);
        completeConnect(true);
    }
}

void HttpZelClientTransport::onPostResponse(std::shared_ptr<WebClientResponse> response)
{
    const MessageHeaders& head = response->headers();
    const bool ok = isSuccessStatus(head.status());
    CORVA_LOG(logger, ok ? Spam : Notice, "[%s] POST response: %u %s", logName_, head.status(), head.reason());
    if (ok)
        retirePost(currentPost_);
    else
        dropConnection();
}

void HttpZelClientTransport::onGetFailed(WebClientError error)
{
    CORVA_LOG(logger, Notice, "[%s] GET request failed: %s", logName_, error);
    handleFailure();
}

void HttpZelClientTransport::onNoopFailed(WebClientError error)
{
    CORVA_LOG(logger, Notice, "[%s] Noop request failed: %s", logName_, error);
    handleFailure();
}

void HttpZelClientTransport::onPostFailed(WebClientError error)
{
    CORVA_LOG(logger, Notice, "[%s] POST request failed: %s", logName_, error);
    handleFailure();
}

void HttpZelClientTransport::onGetData()
{
    const auto guard = token_.guard();
    try {
        if (downstream_->hasElement()) {
            receivedSegments_ += downstream_->element()->segmentCount();
            received_.append(downstream_->take().release());
        }
        while ((incoming_ || parseObjectHeader()) && deliverObject()) {
            if (guard.expired())
                return;
        }
    } catch (const std::bad_alloc&) {
        if (!guard.expired())
            failDownstream(incoming_ ? incoming_->channel : 0);
        return;
    }

    if (!guard.expired() && downstream_->hasEnded()) {
        CORVA_LOG(logger, Notice, "[%s] GET response ended", logName_);
        handleFailure();
    }
}

/// False while the head is incomplete, and after a bad one has ended the session.
bool HttpZelClientTransport::parseObjectHeader()
{
    std::array<std::uint8_t, kPrefixSize + zel::kObjectHeaderSize> front{};
    zel::ByteReader reader({front.data(), received_.copyTo(front)});
    const std::size_t prefixSize = front[0] == kPrefixMark ? kPrefixSize : 0;
    const int channel = prefixSize > 0 ? front[kPrefixSize - 1] : 0;

    reader.skip(prefixSize);
    zel::ObjectHeader header;
    if (!reader.read(header))
        return false;
    if (header.size < zel::kObjectHeaderSize || header.size > zel::kMaxObjectSize) {
        failDownstream(channel);
        return false;
    }
    trimBufferChain(received_, prefixSize);
    incoming_ = {channel, header.size};
    return true;
}

/// False while the object is incomplete, and after the session has been ended for it.
bool HttpZelClientTransport::deliverObject()
{
    const auto [channel, size] = *incoming_;
    if (received_.size() < size) {
        // However few bytes a piece has, it takes a whole buffer, so the size alone does not bound the memory.
        if (receivedSegments_ > zel::kMaxQueueLength)
            failDownstream(channel);
        return false;
    }

    BufferChain rest = splitBufferChain(received_, size, *allocator_);
    BufferChainPtr object(std::exchange(received_, std::move(rest)));
    receivedSegments_ = 0;
    incoming_.reset();
    if (handler_)
        handler_->onObject(channel, std::move(object));
    return true;
}

void HttpZelClientTransport::failDownstream(int channel)
{
    CORVA_LOG(logger, Notice, "[%s, %d] Failed to deserialize object header", host_, channel);
    handleFailure();
}

bool HttpZelClientTransport::send(int channel, const BufferChainPtr& object, const SampleRef& sample)
{
    if (sample)
        throw std::logic_error("This class does not support sending sample data");
    if (channel >= 0 && !multiplexEnabled_)
        throw std::logic_error("Channel number supplied but multiplex not enabled");
    if (channel > kMaxChannel)
        throw std::logic_error("Channel number out of range");
    if (object->size() + kPrefixSize > kMaxSendSize)
        throw std::logic_error("Header too large");

    if (sendQueue_.size() >= zel::kMaxQueueLength) {
        CORVA_LOG(logger, Notice, "[%s] The peer has stopped reading, with %u objects queued", logName_,
                  sendQueue_.size());
        handleFailure();
        return true;
    }
    sendQueue_.push_back(channel >= 0 ? addChannelPrefix(channel, *object) : object);
    pumpPost();
    return true;
}

BufferChainPtr HttpZelClientTransport::addChannelPrefix(int channel, const BufferChain& object)
{
    std::array<std::uint8_t, kMaxSendSize> bytes{kPrefixMark, 0, 0, static_cast<std::uint8_t>(channel)};
    const std::size_t size = object.copyTo({bytes.data() + kPrefixSize, bytes.size() - kPrefixSize});
    return BufferChainPtr(makeBufferChain({bytes.data(), kPrefixSize + size}, *allocator_));
}

void HttpZelClientTransport::pumpPost()
{
    const auto guard = token_.guard();
    while (!postFinishing_ && !sendQueue_.empty()) {
        if (!currentPost_) {
            CORVA_LOG(logger, Spam, "[%s] Starting new POST", logName_);
            try {
                startPost();
            } catch (...) {
                return failLater(currentExceptionText());
            }
        }
        // The source's ready callback comes back here.
        if (!upstream_->canOffer())
            return;

        BufferChainPtr object = std::move(sendQueue_.front());
        sendQueue_.pop_front();
        CORVA_LOG(logger, Spam, "[%s] Sending %u bytes", logName_, object->size());
        upstream_->offer(std::move(object));
        if (guard.expired())
            return;
    }

    if (currentPost_ && !std::exchange(postFinishing_, true)) {
        CORVA_LOG(logger, Spam, "[%s] Finishing POST data", logName_);
        upstream_->close();
    }
}

void HttpZelClientTransport::startPost()
{
    auto request = createPost();
    request->setResponseHandler(makeDelegate<&HttpZelClientTransport::onPostResponse>(this));
    request->setCompletionHandler(makeDelegate<&HttpZelClientTransport::onPostFailed>(this));
    upstream_ = std::make_shared<DataSourceImpl<BufferChainPtr>>(makeDelegate<&HttpZelClientTransport::pumpPost>(this));
    connectSourceToSink(upstream_, request->getBodySink(), reactor_);
    request->startStreaming();
    currentPost_ = std::move(request);
}

/// Lets the next POST start. The answered one is kept, because releasing it before its exchange is over would close
/// its connection, and every acknowledgement would cost a new one.
void HttpZelClientTransport::retirePost(std::shared_ptr<WebClientRequest>& post)
{
    post->setCompletionHandler({});
    answeredPost_ = std::move(post);
    postFinishing_ = false;
    reactor_->post(token_, [this] { pumpPost(); });
}

void HttpZelClientTransport::close(int channel)
{
    auto exchange = std::make_shared<HttpExchange>(
        reactor_, createRequest("GET", sessionPath_ + "&close=" + std::to_string(channel)));

    // The record joins the others only once its exchange has started, which may throw.
    std::list<PendingCloseRequest> record{{*this, exchange}};
    exchange->start(makeDelegate<&PendingCloseRequest::onComplete>(&record.front()));
    closeRequests_.splice(closeRequests_.end(), record);
}

void HttpZelClientTransport::PendingCloseRequest::onComplete()
{
    owner.closeRequests_.remove_if([this](const PendingCloseRequest& request) { return &request == this; });
}

void HttpZelClientTransport::completeConnect(bool ok)
{
    const ConnectCallback callback = std::exchange(connectCallback_, nullptr);
    if (ok)
        state_ = State::Connected;
    else
        reset();
    if (callback)
        callback(ok);
}

void HttpZelClientTransport::handleFailure()
{
    if (state_ == State::Connecting)
        completeConnect(false);
    else if (state_ == State::Connected)
        dropConnection();
    else
        reset();
}

/// A request that cannot even start ends the session like one that fails, and like that one not inside the call.
void HttpZelClientTransport::failLater(const char* reason)
{
    CORVA_LOG(logger, Notice, "[%s] Failed to start a request: %s", logName_, reason);
    cancelRequests();
    postFinishing_ = true;
    reactor_->post(token_, [this] { handleFailure(); });
}

void HttpZelClientTransport::dropConnection()
{
    reset();
    if (handler_)
        handler_->onDisconnected();
}

void HttpZelClientTransport::reset()
{
    token_.renew();
    state_ = State::Disconnected;
    connectCallback_ = nullptr;
    cancelRequests();

    sendQueue_.clear();
    postFinishing_ = false;
    upstream_.reset();

    getResponse_.reset();
    downstream_.reset();
    received_.release();
    receivedSegments_ = 0;
    incoming_.reset();
}

void HttpZelClientTransport::cancelRequests()
{
    for (auto* holder : {&getRequest_, &noopPost_, &currentPost_, &answeredPost_}) {
        if (const auto request = std::move(*holder))
            request->cancel();
    }
}

} // namespace tervane
