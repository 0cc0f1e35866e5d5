/*
 * Builds the peer's objects as byte strings and turns objects back into readable lines. Each
 * builder makes a body from big-endian fields and passes it to object, which puts the type and
 * size before it; onChannel can then wrap the result. In the other direction, describeObjects
 * feeds bytes to a RecordingHandler, which notes one line per object. The builders do not check
 * values against field widths.
 */
#include "tests/zel/wire.h"

#include "tvcore/zel/object_codec.h"

#include <stdexcept>

namespace tervane::test {

namespace {

using std::to_string;

// Keeps the low bytes and drops the rest: 0x12345 in two bytes gives 23 45. The width is already
// lowered inside the loop, so the shifts there are 8 and then 0. It must not exceed 8, the size of
// the value.
std::string bigEndian(std::uint64_t value, int width)
{
    std::string bytes;
    while (width-- > 0)
        bytes += static_cast<char>(value >> 8 * width);
    return bytes;
}

// Without parameters the body has 10 bytes and the object 18. Only the low 16 bits of the request
// id are written.
std::string control(int type, int code, std::uint32_t requestId, zel::ResultCode status, const Params& params)
{
    std::string body = bigEndian(type, 2) + bigEndian(code, 2) + bigEndian(requestId, 2) +
                       bigEndian(static_cast<std::uint32_t>(status), 2) + bigEndian(params.size(), 2);
    for (const auto& [key, value] : params)
        body += bigEndian(key.size(), 2) + key + bigEndian(value.size(), 2) + value;
    return object("ctrl", body);
}

} // namespace

std::string fromHex(std::string_view hex)
{
    std::string digits(hex);
    std::erase(digits, ' ');
    std::string bytes;
    // A last digit without a partner becomes a byte of its own, and a pair that does not start
    // with a number makes std::stoi throw.
    for (std::size_t i = 0; i < digits.size(); i += 2)
        bytes += static_cast<char>(std::stoi(digits.substr(i, 2), nullptr, 16));
    return bytes;
}

std::string objectHead(std::string_view type, std::uint32_t size)
{
    return std::string(type) + bigEndian(size, 4);
}

std::string object(std::string_view type, std::string_view body)
{
    // The size counts the head as well, so a body of 4 bytes announces 12.
    return objectHead(type, static_cast<std::uint32_t>(zel::kObjectHeaderSize + body.size())).append(body);
}

std::string onChannel(int channel, std::string_view object)
{
    return std::string("$").append(bigEndian(channel, 3)).append(object);
}

std::string response(std::uint32_t requestId, zel::ResultCode status)
{
    return control(1, 1, requestId, status, {});
}

std::string liveStatus(Params params)
{
    return control(2, 100, 0, {}, params);
}

std::string noMoreData(Params params)
{
    return control(2, 101, 0, {}, params);
}

std::string controlOfSize(std::size_t size)
{
    // Takes the 10 body bytes of an empty notification and pads after them: size 100 gets 82 dots.
    // A size below 18 would wrap around and make std::string throw.
    const std::string body = control(2, 7, 0, {}, {}).substr(zel::kObjectHeaderSize);
    return object("ctrl", body + std::string(size - zel::kObjectHeaderSize - body.size(), '.'));
}

std::string section(std::uint32_t cookie, bool live)
{
    // The last field is the length of the text, which is empty here.
    return object("ssec", bigEndian(live ? 4 : 0, 2) + bigEndian(cookie, 2) + bigEndian(0, 2));
}

std::string track(std::uint32_t number, MediaType type)
{
    // The 30 zero bytes run through the count of setup blocks, so the track has none.
    return object("trak", bigEndian(number, 2) + static_cast<char>(type) + '\3' + std::string(30, '\0'));
}

std::string videoInfo(std::uint32_t track, std::uint32_t width, std::uint32_t height)
{
    return object("vinf", bigEndian(track, 2) + bigEndian(0, 2) + bigEndian(width, 4) + bigEndian(height, 4));
}

std::string audioInfo(std::uint32_t track, std::uint32_t value1, std::uint32_t value2, std::uint32_t value3)
{
    // The wire order differs from the parameter order: value2 and value3 take one byte each, ahead
    // of the four bytes of value1.
    return object("ainf", bigEndian(track, 2) + bigEndian(value2, 1) + bigEndian(value3, 1) + bigEndian(value1, 4));
}

std::string ack(std::uint32_t value)
{
    return object("sack", bigEndian(value, 4));
}

std::string sample(std::uint32_t track, std::uint64_t time, std::string_view payload, std::uint8_t headerLength)
{
    // The header length is only written, not applied: the head stays 36 bytes long with its object
    // header, whatever is passed.
    const std::string head = bigEndian(track, 2) + bigEndian(headerLength, 1) + std::string(5, '\0') +
                             bigEndian(time, 8) + std::string(12, '\0');
    return object("smpl", head + std::string(payload));
}

void RecordingHandler::handleControlMessage(const zel::ControlMessage& message)
{
    std::string line = "control " + to_string(static_cast<int>(message.code)) + " #" + to_string(message.requestId);
    for (const auto& [key, value] : message.params)
        line += " " + key + "=" + value;
    note(line);
}

void RecordingHandler::handleSectionHeader(const zel::SectionHeader& header)
{
    note("section " + to_string(header.cookie));
}

void RecordingHandler::handleTrackHeader(const pim::TrackHeader& header)
{
    note("track " + to_string(header.track));
}

void RecordingHandler::handleVideoInfoHeader(const pim::VideoInfoHeader& header)
{
    note("video " + to_string(header.track));
}

void RecordingHandler::handleAudioInfoHeader(const pim::AudioInfoHeader& header)
{
    note("audio " + to_string(header.track));
}

void RecordingHandler::handleSampleAck(const zel::SampleAck& ack)
{
    note("ack " + to_string(ack.value));
}

bool RecordingHandler::handleSample(const SampleRef& sample)
{
    // Read before note, whose callback may change the flag. A refused sample is still kept in
    // lastSample.
    const bool taken = !refuseSamples;
    lastSample = sample;
    note((taken ? "sample " : "refused ") + sample->payload().toString());
    return taken;
}

void RecordingHandler::note(std::string line)
{
    // Stored before the callback runs, so that the callback finds its own line in the list.
    lines.push_back(std::move(line));
    if (onObject)
        onObject();
}

Lines describeObjects(std::string_view bytes)
{
    RecordingHandler handler;
    while (!bytes.empty()) {
        zel::ByteReader reader(bytes);
        zel::ObjectHeader header;
        const zel::ObjectKind* kind = reader.read(header) ? zel::findObjectKind(header.type) : nullptr;
        if (!kind || !kind->deserializeObject(reader, handler))
            throw std::runtime_error("The client has sent a malformed object");
        // Moves on by the announced size, not by what was read, so padding such as that of
        // controlOfSize is skipped.
        bytes = bytes.substr(header.size);
    }
    return handler.lines;
}

} // namespace tervane::test
