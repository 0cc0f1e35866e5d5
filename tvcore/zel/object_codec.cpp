/*
 * Pairs each object type that is read whole with the function that parses its body and hands the
 * result to a ZelHandler operation, and converts between a Sample and its head. A receiver looks
 * up the type with findObjectKind and calls the function in the entry it gets. Samples have no
 * entry; their heads pass through serializeSampleHeader and copySampleHeader, whose field mappings
 * must mirror each other.
 */
#include "tvcore/zel/object_codec.h"

#include <utility>

namespace tervane::zel {

namespace {

// The handler operation is a template argument, so each instantiation is a plain function whose
// pointer fits in an ObjectKind.
template <typename Object, void (ZelHandler::*Handle)(const Object&)>
bool deserializeObject(ByteReader& reader, ZelHandler& handler)
{
    Object object;
    if (!reader.read(object))
        return false;
    (handler.*Handle)(object);
    return true;
}

constexpr ObjectKind kObjectKinds[] = {
    {ObjectType::ControlMessage, "zel::ControlMessage", "control message",
     deserializeObject<ControlMessage, &ZelHandler::handleControlMessage>},
    {ObjectType::SectionHeader, "zel::SectionHeader", "section header",
     deserializeObject<SectionHeader, &ZelHandler::handleSectionHeader>},
    {ObjectType::SampleAck, "zel::SampleAck", "sample ack", deserializeObject<SampleAck, &ZelHandler::handleSampleAck>},
    {ObjectType::TrackHeader, "pim::TrackHeader", "track header",
     deserializeObject<pim::TrackHeader, &ZelHandler::handleTrackHeader>},
    {ObjectType::VideoInfoHeader, "pim::VideoInfoHeader", "video header",
     deserializeObject<pim::VideoInfoHeader, &ZelHandler::handleVideoInfoHeader>},
    {ObjectType::AudioInfoHeader, "pim::AudioInfoHeader", "audio header",
     deserializeObject<pim::AudioInfoHeader, &ZelHandler::handleAudioInfoHeader>},
};

} // namespace

const ObjectKind* findObjectKind(ObjectType type)
{
    for (const ObjectKind& kind : kObjectKinds) {
        if (kind.type == type)
            return &kind;
    }
    // Sample and Noop end here too, as does any unlisted value from a peer.
    return nullptr;
}

BufferChain serializeSampleHeader(BufferChain buffer, const Sample& sample)
{
    // A negative track wraps to unsigned here and the cast in copySampleHeader turns it back: -1
    // travels as 4294967295.
    const SampleHeader header{.track = static_cast<std::uint32_t>(sample.track),
                              .time = sample.time,
                              .value1 = sample.value64,
                              .value2 = sample.value32,
                              .flag0 = sample.keyFrame,
                              .flag1 = sample.flag1,
                              .flag2 = sample.catchUp};
    return serializeObject(std::move(buffer), header, sample.payload().size());
}

// Does not carry over value3 or headerLength; the receiver uses headerLength itself to find the
// payload.
void copySampleHeader(const SampleHeader& header, Sample& sample)
{
    sample.track = static_cast<std::int32_t>(header.track);
    sample.time = header.time;
    sample.value64 = header.value1;
    sample.value32 = header.value2;
    sample.keyFrame = header.flag0;
    sample.flag1 = header.flag1;
    sample.catchUp = header.flag2;
}

} // namespace tervane::zel
