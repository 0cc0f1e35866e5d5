#include "tvcore/web/websocket/web_socket.h"

#include "tvcore/core/log.h"
#include "tvcore/net/socket_receive_buffer.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <stdexcept>

namespace tervane {

namespace {

const Logger logger = getLogger("websocket");

constexpr std::size_t kRingSize = 65536;

} // namespace

/// All memory that operations of the base socket use, apart from the WebSocket so that it can outlive it.
struct WebSocket::SocketBuffers {
    /// The user's message: all of it when masked, else its header. It keeps its capacity.
    Frame dataFrame;
    Frame controlFrame;
    /// Frame headers, control payloads, and the data that was read together with those.
    std::array<std::uint8_t, kReceiveBufferSize> receiveBuffer;
    SocketReceiveBuffer receiveRing;
};

WebSocket::WebSocket(std::shared_ptr<Reactor> reactor, std::shared_ptr<AsyncSocket> base,
                     std::shared_ptr<RandomSource> random, Role role, ConstBuffer receivedBytes)
    : reactor_(std::move(reactor)), base_(std::move(base)), random_(std::move(random)), role_(role),
      name_("[" + base_->localAddress().toString() + " <-> " + base_->peerAddress().toString() + "]"),
      buffers_(std::make_shared<SocketBuffers>()), heldBytes_(receivedBytes.size)
{
    if (heldBytes_ > kReceiveBufferSize)
        throw std::invalid_argument("Too many bytes received ahead of the WebSocket");
    std::ranges::copy(receivedBytes, buffers_->receiveBuffer.begin());
    buffers_->receiveRing.init(kRingSize);
    processReceive();
}

WebSocket::~WebSocket()
{
    base_->holdReference(buffers_);
    base_->cancel();
}

void WebSocket::cancel()
{
    base_->cancel();
    token_.renew();
    // A frame may have been cut in either direction, so the stream cannot be taken up again.
    open_ = false;
    cancelled_ = true;
    sendCallback_.reset();
    sendList_.clear();
    waitingPong_.clear();
    waitingClose_.clear();
    sending_ = false;
    receiveCallback_.reset();
    unreportedEnd_.reset();
    buffers_->receiveRing.clearRead();
}

void WebSocket::bind(const SocketAddress&)
{
    throw std::logic_error("bind not supported for WebSockets");
}

void WebSocket::connect(const SocketAddress&, ConnectCallback)
{
    throw std::logic_error("connect not supported for WebSockets");
}

void WebSocket::sendTo(const SocketAddress&, const BufferVector<ConstBuffer>&)
{
    throw std::logic_error("sendTo not supported for WebSockets");
}

void WebSocket::receiveFrom(const BufferVector<MutableBuffer>&, ReceiveFromCallback)
{
    throw std::logic_error("receiveFrom not supported for WebSockets");
}

int WebSocket::setSockOpt(int level, int option, const void* value, int length)
{
    return base_->setSockOpt(level, option, value, length);
}

int WebSocket::getSockOpt(int level, int option, void* value, int length)
{
    return base_->getSockOpt(level, option, value, length);
}

void WebSocket::send(const BufferVector<ConstBuffer>& buffers, SendCallback done)
{
    if (sendCallback_)
        throw std::logic_error("Send already in progress");
    if (!open_) {
        sendCallback_ = done;
        return reactor_->post(token_, [this] { completeSend(0, kErrorNotConnected); });
    }
    prepareData(buffers);
    sendCallback_ = done;
    startSend();
}

void WebSocket::prepareData(const BufferVector<ConstBuffer>& payload)
{
    Frame& frame = buffers_->dataFrame;
    sendSize_ = payload.totalBytes();
    if (role_ == Role::Client) {
        buildFrame(frame, Opcode::Binary, payload);
        sendList_.assign(1, frame);
        CORVA_LOG(logger, Spam, "%s Prepared masked send of %u bytes, header size %u", name_, sendSize_,
                  frame.size() - sendSize_);
    } else {
        frame.clear();
        WebSocketFrameHeader{Opcode::Binary, sendSize_, std::nullopt}.appendTo(frame);
        sendList_.assign(1, frame);
        sendList_.insert(sendList_.end(), payload.begin(), payload.end());
        CORVA_LOG(logger, Spam, "%s Prepared unmasked send of %u bytes, header size %u", name_, sendSize_,
                  frame.size());
    }
}

void WebSocket::buildFrame(Frame& frame, Opcode opcode, const BufferVector<ConstBuffer>& payload)
{
    WebSocketFrameHeader header{opcode, payload.totalBytes(), std::nullopt};
    if (role_ == Role::Client) {
        WebSocketMask::Key key;
        random_->fill(key);
        header.mask.emplace(key);
    }
    frame.clear();
    header.appendTo(frame);
    const std::size_t headerSize = frame.size();
    for (const ConstBuffer piece : payload)
        frame.insert(frame.end(), piece.begin(), piece.end());
    if (header.mask)
        header.mask->apply({frame.data() + headerSize, frame.size() - headerSize});
}

// Control frames overtake a message that is waiting, but never interrupt one.
void WebSocket::startSend()
{
    if (sending_)
        return;
    if (Frame& waiting = waitingPong_.empty() ? waitingClose_ : waitingPong_; !waiting.empty()) {
        buffers_->controlFrame = std::exchange(waiting, {});
        CORVA_LOG(logger, Spam, "%s Sending control message of size %u", name_, buffers_->controlFrame.size());
        base_->send(ConstBuffer(buffers_->controlFrame), makeDelegate<&WebSocket::onControlSent>(this));
        sending_ = true;
    } else if (!sendList_.empty()) {
        const BufferVector<ConstBuffer> message(sendList_);
        CORVA_LOG(logger, Spam, "%s Sending data message of size %u", name_, message.totalBytes());
        base_->send(message, makeDelegate<&WebSocket::onDataSent>(this));
        sendList_.clear();
        sending_ = true;
    }
}

void WebSocket::onDataSent(std::size_t bytes, int error)
{
    sending_ = false;
    if (error != 0)
        return completeSend(0, error);
    CORVA_LOG(logger, Spam, "%s Finished sending data message of size %u", name_, bytes);
    startSend();
    completeSend(sendSize_, 0);
}

void WebSocket::onControlSent(std::size_t bytes, int error)
{
    sending_ = false;
    if (error == 0) {
        CORVA_LOG(logger, Spam, "%s Finished sending control message of size %u", name_, bytes);
        return startSend();
    }
    close(error);
    checkUserReceive();
}

void WebSocket::completeSend(std::size_t bytes, int error)
{
    if (const SendCallback callback = std::exchange(sendCallback_, std::nullopt).value_or(nullptr))
        callback(bytes, error);
}

void WebSocket::receive(const BufferVector<MutableBuffer>& buffers, bool readAll, ReceiveCallback done)
{
    if (receiveCallback_)
        throw std::logic_error("Read already in progress");
    receiveCallback_ = done;
    if (cancelled_)
        return reactor_->post(token_, [this] { completeReceive(0, kErrorNotConnected, false); });
    if (buffers.totalBytes() == 0)
        return reactor_->post(token_, [this] { completeReceive(0, 0, false); });

    CORVA_LOG(logger, Spam, "%s Starting user receive of size %u (%s)", name_, buffers.totalBytes(), readAll);
    buffers_->receiveRing.startRead(buffers, readAll);
    reactor_->post(token_, [this] {
        processReceive();
        checkUserReceive();
    });
}

// Goes on until a read is pending, the ring is full or the stream has ended. It calls no callback of the user.
void WebSocket::processReceive()
{
    for (bool progress = true; progress && open_ && !reading_;) {
        switch (receiveState_) {
        case ReceiveState::Header: progress = parseHeader(); break;
        case ReceiveState::ControlPayload: progress = takeControlPayload(); break;
        case ReceiveState::DataPayload: progress = takeDataPayload(); break;
        }
    }
}

bool WebSocket::parseHeader()
{
    const std::uint8_t* const held = buffers_->receiveBuffer.data();
    if (heldBytes_ < WebSocketFrameHeader::kMinSize) {
        CORVA_LOG(logger, Spam, "%s Not yet received header size (%u/%u)", name_, heldBytes_,
                  WebSocketFrameHeader::kMinSize);
        startHeaderReceive();
        return false;
    }
    const std::size_t size = WebSocketFrameHeader::sizeOf(held);
    if (heldBytes_ < size) {
        CORVA_LOG(logger, Spam, "%s Not yet received recalculated header size (%u/%u)", name_, heldBytes_, size);
        startHeaderReceive();
        return false;
    }

    frame_ = WebSocketFrameHeader::read(held);
    dropHeldBytes(size);
    payloadLeft_ = frame_.payloadLength;
    receiveState_ = frame_.isControl() ? ReceiveState::ControlPayload : ReceiveState::DataPayload;
    return true;
}

bool WebSocket::takeControlPayload()
{
    CORVA_LOG(logger, Debug, "%s Receiving control message 0x%x", name_, frame_.opcode);
    if (frame_.payloadLength > WebSocketFrameHeader::kMaxControlPayload) {
        CORVA_LOG(logger, Info, "%s Control message of %u bytes is too long", name_, frame_.payloadLength);
        close(kErrorNotConnected);
        return false;
    }

    const MutableBuffer payload(buffers_->receiveBuffer.data(), static_cast<std::size_t>(frame_.payloadLength));
    if (heldBytes_ < payload.size) {
        read(MutableBuffer(payload.data + heldBytes_, payload.size - heldBytes_), true,
             makeDelegate<&WebSocket::onHeldBytesRead>(this));
        return false;
    }
    if (frame_.mask)
        frame_.mask->apply(payload);
    onControlFrame(payload);
    dropHeldBytes(payload.size);
    receiveState_ = ReceiveState::Header;
    return true;
}

void WebSocket::onControlFrame(ConstBuffer payload)
{
    if (frame_.opcode == Opcode::Close) {
        buildFrame(waitingClose_, Opcode::Close, {});
        close(0);
    } else if (frame_.opcode == Opcode::Ping) {
        buildFrame(waitingPong_, Opcode::Pong, payload);
    } else {
        CORVA_LOG(logger, Info, "%s Received unknown control op-code %u", name_, frame_.opcode);
    }
    startSend();
}

bool WebSocket::takeDataPayload()
{
    SocketReceiveBuffer& ring = buffers_->receiveRing;
    if (payloadLeft_ == 0) {
        receiveState_ = ReceiveState::Header;
        return true;
    }
    if (heldBytes_ == 0) {
        CORVA_LOG(logger, Spam, "%s Waiting for %u more bytes of data", name_, payloadLeft_);
        startDataRead();
        return false;
    }

    // Only what fits is unmasked, because the rest comes by here again.
    const std::size_t room = ring.ring().capacity() - ring.ring().count();
    const MutableBuffer piece(buffers_->receiveBuffer.data(),
                              static_cast<std::size_t>(std::min<std::uint64_t>({heldBytes_, room, payloadLeft_})));
    if (frame_.mask)
        frame_.mask->apply(piece);
    ring.write(piece.data, piece.size);
    CORVA_LOG(logger, Spam, "%s Got start of data message size %u, read %u bytes, wrote %u to read buffers", name_,
              payloadLeft_, heldBytes_, piece.size);
    payloadLeft_ -= piece.size;
    dropHeldBytes(piece.size);
    return piece.size != 0;
}

void WebSocket::dropHeldBytes(std::size_t count)
{
    heldBytes_ -= count;
    std::memmove(buffers_->receiveBuffer.data(), buffers_->receiveBuffer.data() + count, heldBytes_);
}

// So short a read takes next to no data with it, which would cost an extra copy.
void WebSocket::startHeaderReceive()
{
    CORVA_LOG(logger, Spam, "%s Starting header receive", name_);
    read(MutableBuffer(buffers_->receiveBuffer.data() + heldBytes_, WebSocketFrameHeader::kMaxSize - heldBytes_), false,
         makeDelegate<&WebSocket::onHeldBytesRead>(this));
}

void WebSocket::startDataRead()
{
    const auto limit = static_cast<std::size_t>(std::min<std::uint64_t>(payloadLeft_, kRingSize));
    const BufferVector<MutableBuffer> regions = buffers_->receiveRing.writableRegions(dataRegions_, limit);
    if (regions.empty())
        return;
    CORVA_LOG(logger, Spam, "%s Starting data read of size %u into %u buffers", name_, regions.totalBytes(),
              regions.size());
    read(regions, true, makeDelegate<&WebSocket::onDataRead>(this));
}

// The end of the base socket takes effect only here, when every byte that came before it has been used.
void WebSocket::read(const BufferVector<MutableBuffer>& buffers, bool readAll, ReceiveCallback done)
{
    if (baseEnd_)
        return close(*baseEnd_);
    base_->receive(buffers, readAll, done);
    reading_ = true;
}

void WebSocket::onHeldBytesRead(std::size_t bytes, int error, bool endOfStream)
{
    noteEndOfRead(error, endOfStream);
    CORVA_LOG(logger, Spam, "%s Read %u bytes of header data", name_, bytes);
    heldBytes_ += bytes;
    processReceive();
    checkUserReceive();
}

void WebSocket::onDataRead(std::size_t bytes, int error, bool endOfStream)
{
    noteEndOfRead(error, endOfStream);
    // After a failed write the user may have been told of the end already, and no data can follow that.
    if (!open_)
        return;
    CORVA_LOG(logger, Spam, "%s Read %u bytes of data", name_, bytes);
    if (frame_.mask) {
        const std::size_t inFirstRegion = std::min(bytes, dataRegions_[0].size);
        frame_.mask->apply({dataRegions_[0].data, inFirstRegion});
        frame_.mask->apply({dataRegions_[1].data, bytes - inFirstRegion});
    }
    buffers_->receiveRing.advanceWrite(bytes);
    payloadLeft_ -= bytes;
    processReceive();
    checkUserReceive();
}

void WebSocket::noteEndOfRead(int error, bool endOfStream)
{
    reading_ = false;
    if (error != 0 || endOfStream) {
        CORVA_LOG(logger, Info, "%s Receive failed: %d, %s", name_, error, endOfStream);
        baseEnd_ = error;
    }
}

void WebSocket::close(int error)
{
    if (!std::exchange(open_, false))
        return;
    // Told to the receive that finds the ring empty, whether it waits now or comes later.
    unreportedEnd_ = error;
    if (!sendList_.empty()) {
        sendList_.clear();
        reactor_->post(token_, [this, error] { completeSend(0, error != 0 ? error : kErrorNotConnected); });
    }
}

void WebSocket::checkUserReceive()
{
    const SocketReceiveBuffer& ring = buffers_->receiveRing;
    if (!ring.isReadPending())
        return;
    if (std::size_t bytes = 0; ring.isReadComplete(bytes)) {
        CORVA_LOG(logger, Spam, "%s Finishing user receive of size %u", name_, bytes);
        completeReceive(bytes, 0, false);
    } else if (open_) {
        CORVA_LOG(logger, Spam, "%s User receive not yet complete", name_);
    } else {
        const std::optional<int> end = std::exchange(unreportedEnd_, std::nullopt);
        completeReceive(0, end.value_or(kErrorNotConnected), end.has_value());
    }
}

void WebSocket::completeReceive(std::size_t bytes, int error, bool endOfStream)
{
    buffers_->receiveRing.clearRead();
    if (const ReceiveCallback callback = std::exchange(receiveCallback_, std::nullopt).value_or(nullptr))
        callback(bytes, error, endOfStream);
}

} // namespace tervane
