#include "tvcore/zel/generic_zel_connection.h"

#include "tvcore/core/exception_text.h"
#include "tvcore/core/log.h"
#include "tvcore/media/sample_pool.h"
#include "tvcore/zel/object_codec.h"

#include <array>
#include <new>
#include <utility>

namespace tervane {

namespace {

const Logger logger = getLogger("zelconn");

/// Of every object but a sample, head included.
constexpr std::size_t kMaxSmallObjectSize = 512;

} // namespace

GenericZelConnection::GenericZelConnection(std::shared_ptr<ZelBufferedTransport> transport,
                                           std::shared_ptr<BufferChainAllocator> allocator,
                                           std::shared_ptr<SamplePool> samplePool)
    : transport_(std::move(transport)), allocator_(std::move(allocator)), samplePool_(std::move(samplePool))
{}

GenericZelConnection::~GenericZelConnection()
{
    try {
        if (onClose_)
            onClose_(channel_);
        else
            transport_->transport().close(channel_);
    } catch (...) {
        CORVA_LOG(logger, Notice, "Failed to close channel %d: %s", channel_, currentExceptionText());
    }
}

void GenericZelConnection::setDisconnectCallback(std::function<void()> callback)
{
    disconnectCallback_ = std::move(callback);
}

void GenericZelConnection::notifyDisconnected()
{
    // A copy, because the callback is usually replaced while it runs.
    if (const auto callback = disconnectCallback_)
        callback();
}

bool GenericZelConnection::isConnected() const
{
    return transport_->transport().getState() == ZelTransport::State::Connected;
}

bool GenericZelConnection::isLocal() const
{
    return transport_->transport().isLocal();
}

void GenericZelConnection::dispatchObject(BufferChainPtr object)
{
    if (!handler_)
        return;

    BufferChain chain = object.release();
    std::array<std::uint8_t, kMaxSmallObjectSize> front;
    zel::ByteReader reader({front.data(), chain.copyTo(front)});
    zel::ObjectHeader header;
    if (!reader.read(header)) {
        CORVA_LOG(logger, Notice, "Failed to deserialize object header, chain size %u", chain.size());
        return;
    }

    try {
        if (header.type == zel::ObjectType::Sample) {
            deliverSample(reader, std::move(chain));
        } else if (const zel::ObjectKind* kind = zel::findObjectKind(header.type)) {
            if (!kind->deserializeObject(reader, *handler_))
                CORVA_LOG(logger, Notice, "Failed to deserialize message of type %s", kind->className);
        }
    } catch (const std::bad_alloc&) {
        throw; // The transport ends the session, which frees the most.
    } catch (...) {
        CORVA_LOG(logger, Notice, "Failed to handle an object: %s", currentExceptionText());
    }
}

void GenericZelConnection::deliverSample(zel::ByteReader& reader, BufferChain object)
{
    zel::SampleHeader header;
    if (!reader.read(header)) {
        CORVA_LOG(logger, Notice, "Failed to deserialize sample header");
        return;
    }
    if (header.headerLength > object.size()) {
        CORVA_LOG(logger, Notice, "Sample data offset greater than size: %u > %u)", header.headerLength, object.size());
        return;
    }

    trimBufferChain(object, header.headerLength);
    const SampleRef sample = samplePool_->wrap(static_cast<std::int32_t>(header.track), std::move(object));
    zel::copySampleHeader(header, *sample);
    if (!handler_->handleSample(sample))
        CORVA_LOG(logger, Notice, "Handler didn't handle sample %s", header.time);
}

template <typename Object>
void GenericZelConnection::sendObject(const Object& object)
{
    BufferChain buffer = allocator_->allocate(allocator_->partitionSize());
    if (buffer.empty())
        CORVA_LOG(logger, Warning, "Failed to allocate buffer chain of size %u", allocator_->partitionSize());
    transport_->send(channel_, BufferChainPtr(zel::serializeObject(std::move(buffer), object)));
}

void GenericZelConnection::handleControlMessage(const zel::ControlMessage& message)
{
    sendObject(message);
}

void GenericZelConnection::handleSectionHeader(const zel::SectionHeader& header)
{
    sendObject(header);
}

void GenericZelConnection::handleTrackHeader(const pim::TrackHeader& header)
{
    sendObject(header);
}

void GenericZelConnection::handleVideoInfoHeader(const pim::VideoInfoHeader& header)
{
    sendObject(header);
}

void GenericZelConnection::handleAudioInfoHeader(const pim::AudioInfoHeader& header)
{
    sendObject(header);
}

void GenericZelConnection::handleSampleAck(const zel::SampleAck& ack)
{
    sendObject(ack);
}

bool GenericZelConnection::handleSample(const SampleRef& sample)
{
    if (sampleInFlight_) {
        senderBlocked_ = true;
        return false;
    }
    BufferChain buffer = allocator_->allocate(allocator_->partitionSize());
    if (buffer.empty()) {
        CORVA_LOG(logger, Warning, "Failed to allocate buffer chain of size %u",
                  sample->payload().size() + zel::kSampleHeaderSize);
        return false;
    }

    BufferChainPtr head(zel::serializeSampleHeader(std::move(buffer), *sample));
    const auto guard = token_.guard();
    sampleInFlight_ = true;
    try {
        transport_->send(channel_, std::move(head), sample, [this, guard](int, bool) {
            if (!guard.expired())
                forwardUnblock();
        });
    } catch (...) {
        if (!guard.expired())
            sampleInFlight_ = false;
        throw;
    }
    return true;
}

void GenericZelConnection::forwardUnblock()
{
    sampleInFlight_ = false;
    if (std::exchange(senderBlocked_, false) && unblockCallback_)
        unblockCallback_();
}

} // namespace tervane
