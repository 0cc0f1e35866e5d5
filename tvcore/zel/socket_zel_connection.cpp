/*
 * Carries typed objects over one socket in both directions. Reading is a chain in which each
 * completion starts the next receive: a head, then its body or sample, then the next head. A
 * sample the handler refuses halts that chain until the unblock callback offers it again. Sending
 * works through a queue with one send in progress, and each completion starts the next. Any step
 * may run foreign code that resets or destroys the connection, so guards from token_ are checked
 * before members are touched again.
 */
#include "tvcore/zel/socket_zel_connection.h"

#include "tvcore/core/exception_text.h"
#include "tvcore/core/log.h"
#include "tvcore/media/sample_pool.h"
#include "tvcore/zel/object_codec.h"

#include <array>
#include <optional>
#include <stdexcept>
#include <string_view>
#include <utility>

namespace tervane {

namespace {

const Logger logger = getLogger("zelsocket");

// Limits a body without its head, so a non-sample object may have 520 bytes in all, and 521 reset
// the connection. It also bounds a policy request.
constexpr std::size_t kMaxBodySize = 512;
constexpr std::string_view kPolicyRequest = "<policy-file-request/>";

} // namespace

/// All that a socket operation points into. The system may use it even after a cancel, so it can outlive the
/// connection.
struct SocketZelConnection::SocketMemory {
    // Heads, bodies and policy text take turns in this buffer, which works because only one
    // receive runs at a time. A body overwrites its head, so the head is parsed into objectHeader_
    // first.
    std::array<std::uint8_t, kMaxBodySize> receiveBuffer;
    SampleRef receiving;
    // Holds a value exactly while a send is in progress; sendNext uses that as its busy test.
    std::optional<Outgoing> sending;
};

SocketZelConnection::SocketZelConnection(std::shared_ptr<AsyncSocket> socket,
                                         std::shared_ptr<BufferChainAllocator> allocator,
                                         std::shared_ptr<SamplePool> samplePool)
    : socket_(std::move(socket)), allocator_(std::move(allocator)), samplePool_(std::move(samplePool)),
      memory_(std::make_shared<SocketMemory>()), isLocal_(socket_->peerAddress().isLoopback())
{
    // Comes last, since the receive needs memory_ and the other members in place.
    readObjectHeader();
}

SocketZelConnection::~SocketZelConnection()
{
    // After a reset the socket is already stopped. Destruction alone does not run the disconnect
    // callback.
    if (!isReset_)
        stopSocket();
}

// The handler is not owned and must outlive its use here. With null, incoming objects and samples
// are still read, then dropped, so the stream keeps moving.
void SocketZelConnection::setHandler(ZelHandler* handler)
{
    handler_ = handler;
    if (handler_)
        handler_->setUnblockCallback(makeDelegate<&SocketZelConnection::deliverPendingSample>(this));
}

void SocketZelConnection::setDisconnectCallback(std::function<void()> callback)
{
    disconnectCallback_ = std::move(callback);
}

void SocketZelConnection::reset()
{
    // Makes a second call harmless, including one from inside the disconnect callback.
    if (std::exchange(isReset_, true))
        return;
    // Expires the guards held by callers further up the stack, which then leave without going on
    // with their work.
    token_.renew();
    stopSocket();
    sendQueue_.clear();
    pendingSample_.reset();
    sampleInFlight_ = false;
    senderBlocked_ = false;

    // A copy, because the callback is usually replaced while it runs.
    if (const auto callback = disconnectCallback_)
        callback();
}

void SocketZelConnection::stopSocket()
{
    try {
        // Must come before the cancel: the socket then keeps the memory alive even if the
        // connection is destroyed right after.
        socket_->holdReference(memory_);
        socket_->cancel();
    } catch (...) {
        CORVA_LOG(logger, Warning, "Failed to cancel the socket: %s", currentExceptionText());
    }
}

/// An exception that left a completion would end the chain of reads or sends, and the stream would freeze with nobody
/// told. Returns false when the connection has been reset or destroyed by then.
template <typename Step>
bool SocketZelConnection::runOrReset(const char* what, Step step)
{
    // Taken before the step, because the step itself may renew the token or destroy this object.
    const auto guard = token_.guard();
    try {
        step();
        return !guard.expired();
    } catch (...) {
        CORVA_LOG(logger, Notice, "Failed to %s: %s", what, currentExceptionText());
    }
    // If the step reset the connection and then threw, there is nothing left to end, and this
    // object may be gone.
    if (!guard.expired())
        reset();
    return false;
}

// If the start fails, the connection is already reset on return and may be destroyed, so callers
// make this their last action.
void SocketZelConnection::receive(const BufferVector<MutableBuffer>& buffers, bool readAll,
                                  AsyncSocket::ReceiveCallback done)
{
    runOrReset("start a receive", [&] { socket_->receive(buffers, readAll, done); });
}

// An orderly end of stream counts as a failure too. After false the caller must return at once,
// because the disconnect callback may have destroyed the connection.
bool SocketZelConnection::checkReceive(int error, bool endOfStream)
{
    if (error == 0 && !endOfStream)
        return true;
    CORVA_LOG(logger, Info, "Receive failed: %d, %d", error, endOfStream);
    reset();
    return false;
}

void SocketZelConnection::readObjectHeader()
{
    receive(MutableBuffer(memory_->receiveBuffer.data(), zel::kObjectHeaderSize), true,
            makeDelegate<&SocketZelConnection::onObjectHeader>(this));
}

void SocketZelConnection::onObjectHeader(std::size_t bytes, int error, bool endOfStream)
{
    if (!checkReceive(error, endOfStream))
        return;
    // Policy requests are plain text in place of an object. The known types consist of lowercase
    // letters, so none of them can be mistaken for one.
    if (memory_->receiveBuffer.front() == '<') {
        // Cleared for each request, since onPolicyData adds the bytes of the head that were
        // already read.
        policyBytes_ = 0;
        return onPolicyData(bytes, error, endOfStream);
    }

    // The buffer is larger than a head, so this cannot fail.
    static_cast<void>(zel::ByteReader(memory_->receiveBuffer).read(objectHeader_));
    const auto [type, size] = objectHeader_;
    CORVA_LOG(logger, Debug, "Read object header type 0x%x, size %u", type, size);

    // A sample too short for its head, say 20 bytes, falls through to the next branch and is
    // skipped as an unknown object.
    if (type == zel::ObjectType::Sample && size >= zel::kSampleHeaderSize) {
        // The lower bound is tested first because the subtraction is unsigned: a size of 4 would
        // wrap to a huge number. Sizes below 8 therefore reset the connection as well.
        readSampleData();
    } else if (size >= zel::kObjectHeaderSize && size - zel::kObjectHeaderSize <= kMaxBodySize) {
        readObjectBody();
    } else {
        CORVA_LOG(logger, Notice, "Non-sample object too big (%u bytes)", size);
        reset();
    }
}

void SocketZelConnection::readObjectBody()
{
    const std::size_t size = objectHeader_.size - zel::kObjectHeaderSize;
    // TLS and SCTP sockets refuse a receive of no bytes.
    if (size == 0)
        return onObjectBody(0, 0, false);

    CORVA_LOG(logger, Debug, "Waiting for object body, size %u", size);
    receive(MutableBuffer(memory_->receiveBuffer.data(), size), true,
            makeDelegate<&SocketZelConnection::onObjectBody>(this));
}

// Whatever becomes of the body, all its bytes have been consumed, so the next read starts at an
// object boundary. That is what lets unknown types be skipped.
void SocketZelConnection::onObjectBody(std::size_t bytes, int error, bool endOfStream)
{
    if (!checkReceive(error, endOfStream))
        return;
    CORVA_LOG(logger, Debug, "Got object body, size %u", bytes);

    if (handler_) {
        if (const zel::ObjectKind* kind = zel::findObjectKind(objectHeader_.type)) {
            CORVA_LOG(logger, Debug, "Parsing %s", kind->description);
            // Limited to this body, because the buffer may still hold bytes of earlier objects
            // behind it.
            zel::ByteReader reader({memory_->receiveBuffer.data(), bytes});
            // The parse result is dropped on purpose: a malformed body is skipped, while an
            // exception from the handler resets the connection.
            if (!runOrReset("handle an object", [&] { kind->deserializeObject(reader, *handler_); }))
                return;
        } else {
            CORVA_LOG(logger, Info, "Received unknown object: 0x%x", objectHeader_.type);
        }
    }
    readObjectHeader();
}

void SocketZelConnection::readSampleData()
{
    if (!samplePool_) {
        CORVA_LOG(logger, Warning, "This connection doesn't handle media samples");
        return reset();
    }
    // Checked before allocating, since the size is so far only a claim in the peer's eight-byte
    // head.
    if (objectHeader_.size > zel::kMaxObjectSize) {
        CORVA_LOG(logger, Notice, "Sample object too big (%u bytes)", objectHeader_.size);
        return reset();
    }

    const std::size_t size = objectHeader_.size - zel::kObjectHeaderSize;
    // The sample lives in memory_ while the socket writes into its payload, so the chain survives
    // even if the connection does not.
    const bool allocated = runOrReset("allocate a sample", [&] {
        memory_->receiving = samplePool_->allocate(0, size);
        memory_->receiving->payload().describe(sampleBuffers_);
    });
    if (!allocated)
        return;
    CORVA_LOG(logger, Debug, "Waiting for sample data, size %u", size);
    receive(sampleBuffers_, true, makeDelegate<&SocketZelConnection::onSampleData>(this));
}

void SocketZelConnection::onSampleData(std::size_t bytes, int error, bool endOfStream)
{
    // Moved out before the check, so that a failed receive does not leave the sample behind in
    // memory_.
    SampleRef sample = std::move(memory_->receiving);
    if (!checkReceive(error, endOfStream))
        return;
    CORVA_LOG(logger, Debug, "Got sample data, size %u", bytes);

    if (!takeSampleHeader(*sample))
        return readObjectHeader();
    pendingSample_ = std::move(sample);
    deliverPendingSample();
}

/// Moves the head from the front of the received bytes into the sample's fields.
bool SocketZelConnection::takeSampleHeader(Sample& sample) const
{
    // 28 bytes: the 36 of the shortest head less the 8 already read as the object head.
    std::array<std::uint8_t, zel::kSampleHeaderSize - zel::kObjectHeaderSize> bytes;
    zel::SampleHeader header;
    if (!zel::ByteReader({bytes.data(), sample.payload().copyTo(bytes)}).read(header))
        return false;
    if (header.headerLength > objectHeader_.size) {
        CORVA_LOG(logger, Notice, "Sample data offset greater than size: %u > %u)", header.headerLength,
                  objectHeader_.size);
        return false;
    }
    // headerLength counts from the object's first byte, but the payload starts after the object
    // head. With size 100 and headerLength 40, 92 bytes were received, 32 are trimmed and 60
    // remain.
    trimBufferChain(sample.payload(), header.headerLength - zel::kObjectHeaderSize);
    zel::copySampleHeader(header, sample);
    return true;
}

void SocketZelConnection::deliverPendingSample()
{
    // Taken out, so that an unblock from inside the handler finds nothing to offer and starts no second read.
    SampleRef sample = std::move(pendingSample_);
    if (!sample)
        return;

    // Stays true without a handler, so the sample is dropped and reading goes on.
    bool taken = true;
    if (handler_ && !runOrReset("handle a sample", [&] { taken = handler_->handleSample(sample); }))
        return;
    // Only a taken sample starts the next read. A refused one goes back to pendingSample_, and
    // nothing more is read until the unblock callback returns here.
    if (taken)
        readObjectHeader();
    else
        pendingSample_ = std::move(sample);
}

// Gathers text until a zero byte arrives. The request is 22 characters and a terminator, so after
// the 8 bytes of the head 15 more are needed, in however many pieces they come.
void SocketZelConnection::onPolicyData(std::size_t bytes, int error, bool endOfStream)
{
    if (!checkReceive(error, endOfStream))
        return;
    policyBytes_ += bytes;

    auto& buffer = memory_->receiveBuffer;
    const std::string_view text(reinterpret_cast<const char*>(buffer.data()), policyBytes_);
    const std::size_t end = text.find('\0');
    if (end == std::string_view::npos) {
        if (policyBytes_ == buffer.size()) {
            CORVA_LOG(logger, Notice, "Policy request too big");
            return reset();
        }
        // Accepts a partial read, because the length of the text is unknown and waiting for a full
        // buffer could wait forever.
        return receive(MutableBuffer(buffer.data() + policyBytes_, buffer.size() - policyBytes_), false,
                       makeDelegate<&SocketZelConnection::onPolicyData>(this));
    }

    if (text.substr(0, end) == kPolicyRequest && !policyText_.empty()) {
        CORVA_LOG(logger, Info, "Got cross-domain policy request, sending response");
        // The extra byte sends the string's terminating zero along with the answer.
        const ConstBuffer withTerminator(policyText_.c_str(), policyText_.size() + 1);
        if (!runOrReset("send the policy", [&] { enqueue({makeBufferChain(withTerminator, *allocator_), {}}); }))
            return;
    }
    readObjectHeader();
}

void SocketZelConnection::requireConnected() const
{
    if (isReset_)
        throw std::logic_error("Connection has been reset");
}

BufferChain SocketZelConnection::allocateBuffer()
{
    // One partition holds a whole head or small object. An empty chain is passed on to the caller;
    // for sendObject, serializeObject turns it into an exception.
    BufferChain buffer = allocator_->allocate(allocator_->partitionSize());
    if (buffer.empty())
        CORVA_LOG(logger, Warning, "Failed to allocate buffer chain");
    return buffer;
}

template <typename Object>
void SocketZelConnection::sendObject(const Object& object)
{
    requireConnected();
    enqueue({zel::serializeObject(allocateBuffer(), object), {}});
}

void SocketZelConnection::handleControlMessage(const zel::ControlMessage& message)
{
    CORVA_LOG(logger, Debug, "Sending control message: %u/%u/%u/%u", message.type, message.code,
              static_cast<std::uint32_t>(message.status), message.requestId);
    sendObject(message);
}

void SocketZelConnection::handleSectionHeader(const zel::SectionHeader& header)
{
    CORVA_LOG(logger, Debug, "Sending section header: %u/%u/%u, %s", header.flag0, header.flag1, header.cookie,
              header.text);
    sendObject(header);
}

void SocketZelConnection::handleTrackHeader(const pim::TrackHeader& header)
{
    sendObject(header);
}

void SocketZelConnection::handleVideoInfoHeader(const pim::VideoInfoHeader& header)
{
    sendObject(header);
}

void SocketZelConnection::handleAudioInfoHeader(const pim::AudioInfoHeader& header)
{
    sendObject(header);
}

void SocketZelConnection::handleSampleAck(const zel::SampleAck& ack)
{
    CORVA_LOG(logger, Debug, "Sending sample ack: %u", ack.value);
    sendObject(ack);
}

bool SocketZelConnection::handleSample(const SampleRef& sample)
{
    requireConnected();
    // Covers a sample from its queueing to the end of its send, so at most one is held at a time.
    // senderBlocked_ records that the sender is owed an unblock call.
    if (sampleInFlight_) {
        senderBlocked_ = true;
        return false;
    }
    BufferChain buffer = allocateBuffer();
    if (buffer.empty())
        return false;

    BufferChain head = zel::serializeSampleHeader(std::move(buffer), *sample);
    // Set after the head is written, since a throw there would leave the flag with no completion
    // to clear it, and before enqueue, which may reset the connection and clear it.
    sampleInFlight_ = true;
    enqueue({std::move(head), sample});
    return true;
}

void SocketZelConnection::enqueue(Outgoing outgoing)
{
    // Counts what waits behind the current send. Control objects are not held back as samples are,
    // so this bounds memory when the peer stops reading.
    if (sendQueue_.size() >= zel::kMaxQueueLength) {
        CORVA_LOG(logger, Notice, "The peer has stopped reading, with %u objects queued", sendQueue_.size());
        return reset();
    }
    sendQueue_.push_back(std::move(outgoing));
    sendNext();
}

void SocketZelConnection::sendNext()
{
    if (memory_->sending || sendQueue_.empty())
        return;
    // Moved into memory_ because the socket reads from these buffers until the send completes.
    const Outgoing& outgoing = memory_->sending.emplace(std::move(sendQueue_.front()));
    sendQueue_.pop_front();

    runOrReset("start a send", [&] {
        // The chain's segments come first and the payload's follow, so one send carries the object
        // in wire order without copying the payload.
        outgoing.chain.describe(sendBuffers_);
        if (outgoing.sample) {
            for (const BufferSegment& segment : outgoing.sample->payload()) {
                if (segment.length() > 0)
                    sendBuffers_.push_back(segment.buffer());
            }
        }
        socket_->send(sendBuffers_, makeDelegate<&SocketZelConnection::onSendComplete>(this));
    });
}

void SocketZelConnection::onSendComplete(std::size_t, int error)
{
    const bool endedSample = memory_->sending->sample != nullptr;
    // Frees the slot before sendNext runs, which would otherwise see a send in progress and
    // return.
    memory_->sending.reset();
    if (error != 0)
        return reset();
    // Cleared before the unblock callback, from which the sender may offer its next sample at
    // once.
    if (endedSample)
        sampleInFlight_ = false;

    const auto guard = token_.guard();
    sendNext();
    // sendNext may have ended the connection, so the guard is tested before any member. The end of
    // a non-sample object leaves senderBlocked_ set for the sample still in flight.
    if (!guard.expired() && endedSample && std::exchange(senderBlocked_, false) && unblockCallback_)
        unblockCallback_();
}

} // namespace tervane
