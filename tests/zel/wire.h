#pragma once

#include "tvcore/zel/protocol_objects.h"
#include "tvcore/zel/zel_handler.h"

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

// The peer's side of the wire, for scripts. Objects are held as strings of bytes.

namespace tervane::test {

using Lines = std::vector<std::string>;
using Params = zel::ControlMessage::Params;

/// Blanks are skipped.
std::string fromHex(std::string_view hex);

/// Only the head of an object, which may announce any size.
std::string objectHead(std::string_view type, std::uint32_t size);
std::string object(std::string_view type, std::string_view body);
std::string onChannel(int channel, std::string_view object);

std::string response(std::uint32_t requestId, zel::ResultCode status = zel::ResultCode::Ok);
std::string liveStatus(Params params);
std::string noMoreData(Params params);
/// A notification that is padded to this size.
std::string controlOfSize(std::size_t size);
std::string section(std::uint32_t cookie, bool live = false);
std::string track(std::uint32_t number, MediaType type = MediaType::Video);
std::string videoInfo(std::uint32_t track, std::uint32_t width, std::uint32_t height);
std::string audioInfo(std::uint32_t track, std::uint32_t value1, std::uint32_t value2, std::uint32_t value3);
std::string ack(std::uint32_t value);
std::string sample(std::uint32_t track, std::uint64_t time, std::string_view payload = "x",
                   std::uint8_t headerLength = zel::kSampleHeaderSize);

/// Writes down what it is given, as lines such as "ack 3" and "control 1 #2 key=value".
class RecordingHandler final : public ZelHandler {
public:
    void setUnblockCallback(Delegate<void()> callback) override { unblock = callback; }
    void handleControlMessage(const zel::ControlMessage& message) override;
    void handleSectionHeader(const zel::SectionHeader& header) override;
    void handleTrackHeader(const pim::TrackHeader& header) override;
    void handleVideoInfoHeader(const pim::VideoInfoHeader& header) override;
    void handleAudioInfoHeader(const pim::AudioInfoHeader& header) override;
    void handleSampleAck(const zel::SampleAck& ack) override;
    bool handleSample(const SampleRef& sample) override;

    Lines lines;
    SampleRef lastSample;
    bool refuseSamples = false;
    /// Runs after each line is written.
    std::function<void()> onObject;
    Delegate<void()> unblock;

private:
    void note(std::string line);
};

/// The lines that a RecordingHandler would write for these objects, none of which may be a sample.
Lines describeObjects(std::string_view bytes);

} // namespace tervane::test
