/*
 * Makes test clips with the ffmpeg program, in two runs for each clip: the first encodes a
 * generated signal, the second decodes that result, which gives tests a reference for their own
 * decoding. The coded stream is then cut into samples, by a packet listing for video and by frame
 * headers or a fixed block size for audio. Setup data in front of the coded pictures or blocks
 * moves from the samples to the track description. The second run reads the uncut stream from the
 * temporary folder, and all results are in memory before that folder goes out of scope.
 */
#include "tests/support/media/footage.h"

#include "tests/support/files.h"
#include "tests/support/peer_process.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <sstream>
#include <stdexcept>
#include <string_view>

namespace tervane::test {

namespace {

using namespace std::string_view_literals;
using std::to_string;

/// The words of `arguments` are separated by blanks.
void runFfmpeg(const std::string& arguments)
{
    // The split is at whitespace alone and quotes do not hold words together, so a path or signal
    // with a blank in it would become two arguments.
    std::istringstream words("ffmpeg -nostdin -v error " + arguments);
    runTool({std::istream_iterator<std::string>(words), {}});
}

SetupBlock toBlock(std::string_view bytes)
{
    return {bytes.begin(), bytes.end()};
}

/// Cuts the packets apart by a framecrc listing, whose lines read "stream, dts, pts, duration, size, crc[, F=flags]".
std::vector<CodedSample> cutPackets(const std::string& listing, const std::string& packets, Duration tick)
{
    // The packet file has no separators: each packet starts where the sizes listed before it add
    // up to. With sizes 700 and 300, the second packet is taken from position 700.
    std::vector<CodedSample> samples;
    std::istringstream lines(listing);
    std::size_t position = 0;
    for (std::string line; std::getline(lines, line);) {
        // These are the listing's header lines, which describe the streams and not a packet.
        if (line.starts_with('#'))
            continue;
        // Stream extraction stops at a comma, so the commas become blanks before the numbers are
        // read.
        std::ranges::replace(line, ',', ' ');
        std::int64_t ignored = 0;
        std::int64_t pts = 0;
        std::size_t size = 0;
        // The stream index, dts and duration are skipped. One unit of pts counts as one `tick`: at
        // 25 pictures a second, pts 3 becomes 120 ms.
        std::istringstream(line) >> ignored >> ignored >> pts >> ignored >> size;
        // The flags are listed only when they are not those of a plain key frame.
        samples.push_back({packets.substr(position, size), tick * pts, line.find("F=") == std::string::npos});
        position += size;
    }
    return samples;
}

/// Leaves the slice without its start code in each sample, and moves the parameter sets to the description.
void splitH264Setup(Footage& footage)
{
    // The `sv` suffix keeps the zero bytes; as a plain C string this would end at the first one.
    constexpr auto kStartCode = "\0\0\1"sv;
    for (CodedSample& sample : footage.samples) {
        // This view points into `sample.bytes`, so the sample may be changed only after the loop,
        // by way of a copy.
        std::string_view rest = sample.bytes;
        for (;;) {
            // A four-byte start code is found by its last three bytes, which leaves its first zero
            // at the end of the unit before.
            rest.remove_prefix(rest.find(kStartCode) + kStartCode.size());
            // The low five bits of the first byte are the NAL unit type: 0x67 gives 7, a sequence
            // parameter set, and 8 is a picture parameter set. Types 1 and 5 are slices. Only a
            // slice ends the loop, so every sample must have one.
            const int type = rest.at(0) & 0x1f;
            if (type == 1 || type == 5)
                break;
            std::string_view unit = rest.substr(0, rest.find(kStartCode));
            // Cuts off the zero that belongs to a four-byte start code. No data is lost, as a NAL
            // unit never ends in a zero byte.
            unit = unit.substr(0, unit.find_last_not_of('\0') + 1);
            if ((type == 7 || type == 8) && &sample == &footage.samples.front())
                footage.info.setupBlocks.push_back(toBlock(unit));
        }
        // Everything from the first slice on is kept. Units in front of it are dropped here,
        // including the parameter sets that later key frames repeat.
        sample.bytes = std::string(rest);
    }
}

/// Moves the headers in front of each group of pictures to the description.
void splitMpeg4Setup(Footage& footage)
{
    for (CodedSample& sample : footage.samples) {
        if (!sample.keyFrame)
            continue;
        // Start code B3 opens a group of pictures. What stands before it becomes one setup block,
        // and each key frame replaces the block of the one before.
        const std::size_t groupStart = sample.bytes.find("\0\0\1\xb3"sv);
        footage.info.setupBlocks = {toBlock(sample.bytes.substr(0, groupStart))};
        sample.bytes.erase(0, groupStart);
    }
}

/// Takes the raw blocks out of an ADTS stream, and makes the AudioSpecificConfig from its headers.
void cutAdts(Footage& footage, std::string_view stream, int sampleRate)
{
    constexpr std::size_t kHeaderSize = 7;
    constexpr std::int64_t kBlockLength = 1024;
    for (std::int64_t index = 0; !stream.empty(); ++index) {
        const SetupBlock header = toBlock(stream.substr(0, kHeaderSize));
        // ADTS stores the object type less one, so the bits 01 mean type 2, AAC-LC.
        const int objectType = (header[2] >> 6) + 1;
        const int rateIndex = header[2] >> 2 & 0xf;
        const int channels = (header[2] & 1) << 2 | header[3] >> 6;
        // The 13-bit length is spread over three bytes and includes the header, which is why the
        // payload is `size - kHeaderSize`.
        const std::size_t size = (header[3] & 3) << 11 | header[4] << 3 | header[5] >> 5;

        // The layout is five bits of object type, four of rate index and four of channels. Type 2,
        // index 4 and two channels give 0x12 0x10; the casts drop the bits that do not fit each
        // byte.
        footage.info.setupBlocks = {{static_cast<std::uint8_t>(objectType << 3 | rateIndex >> 1),
                                     static_cast<std::uint8_t>(rateIndex << 7 | channels << 3)}};
        // The offset is worked out from the index instead of summed, so rounding does not build
        // up. At 8000 Hz, block 3 starts at 3 * 1024 / 8000 s = 384 ms.
        footage.samples.push_back({std::string(stream.substr(kHeaderSize, size - kHeaderSize)),
                                   Duration::seconds(1) * index * kBlockLength / sampleRate, true});
        stream.remove_prefix(size);
    }
}

void cutMuLaw(Footage& footage, const std::string& stream)
{
    constexpr std::size_t kBytesPerMillisecond = 8;
    constexpr std::size_t kBlockSize = 40 * kBytesPerMillisecond;
    // Mu-law at 8000 Hz mono has one byte per value, so a 40 ms block is 320 bytes and position
    // 640 lies at 80 ms. The last block may be shorter.
    for (std::size_t position = 0; position < stream.size(); position += kBlockSize) {
        const auto offset = Duration::milliseconds(static_cast<std::int64_t>(position / kBytesPerMillisecond));
        footage.samples.push_back({stream.substr(position, kBlockSize), offset, true});
    }
}

template <typename T>
std::vector<T> readArray(const std::string& path)
{
    // The bytes are taken over in file order. The little-endian files that ffmpeg writes here thus
    // read correctly on a little-endian host.
    const std::string bytes = readFile(path);
    std::vector<T> values(bytes.size() / sizeof(T));
    std::memcpy(values.data(), bytes.data(), bytes.size());
    return values;
}

// `encoder` also carries the encoder's own options, and `container` is the input format for
// decoding the stream again.
struct VideoTools {
    std::string encoder;
    std::string container;
    std::string pixelFormat;
};

VideoTools toolsFor(CodecType codec)
{
    switch (codec) {
    // Scene cut detection and adaptive B-frames are off, so that `-g` and `-bf` alone decide the
    // picture types. The high threshold for MPEG-4 serves the same end.
    case CodecType::H264: return {"libx264 -preset veryfast -x264-params scenecut=0:b-adapt=0", "h264", "yuv420p"};
    case CodecType::Mpeg4: return {"mpeg4 -q:v 4 -sc_threshold 1000000000", "m4v", "yuv420p"};
    case CodecType::Mjpeg: return {"mjpeg -q:v 4", "mjpeg", "yuvj420p"};
    default: throw std::invalid_argument("Not a video codec");
    }
}

} // namespace

std::shared_ptr<const TrackMetadata> Footage::describe(std::int32_t trackId) const
{
    return std::make_shared<const TrackMetadata>(TrackMetadata{.trackId = trackId,
                                                               .info = info,
                                                               .hasVideoInfo = info.mediaType == MediaType::Video,
                                                               .width = size.width,
                                                               .height = size.height});
}

Footage makeVideoFootage(const VideoOptions& options)
{
    const VideoTools tools = toolsFor(options.codec);
    const TempDir folder;
    const std::string listing = folder.file("listing");
    const std::string packets = folder.file("packets");
    const std::string decoded = folder.file("decoded");

    // The tee output writes the same packets twice, as a listing with their sizes and as bare
    // data. Tee picks no streams by itself, hence `-map 0`.
    runFfmpeg("-f lavfi -i testsrc2=size=" + to_string(options.size.width) + "x" + to_string(options.size.height) +
              ":rate=" + to_string(options.framesPerSecond) + " -map 0 -frames:v " + to_string(options.frameCount) +
              " -pix_fmt " + (options.pixelFormat.empty() ? tools.pixelFormat : options.pixelFormat) +
              " -threads 1 -c:v " + tools.encoder + " -g " + to_string(options.keyFrameInterval) + " -bf " +
              to_string(options.bFrames) + " -f tee [f=framecrc]" + listing + "|[f=data]" + packets);
    // The packets still contain their headers here, so they decode as a plain elementary stream.
    // Passthrough keeps ffmpeg from repeating or dropping pictures to even out the rate.
    runFfmpeg("-threads 1 -f " + tools.container + " -i " + packets + " -fps_mode passthrough -f rawvideo " + decoded);

    Footage footage;
    footage.info.mediaType = MediaType::Video;
    footage.info.codec = options.codec;
    footage.info.value1 = 90000;
    footage.size = options.size;
    footage.samples = cutPackets(readFile(listing), readFile(packets), Duration::seconds(1) / options.framesPerSecond);
    if (options.codec == CodecType::H264)
        splitH264Setup(footage);
    else if (options.codec == CodecType::Mpeg4)
        splitMpeg4Setup(footage);

    // With B-frames the encoder starts its clock late, so that no decoding time is negative.
    const Duration first = footage.samples.at(0).offset;
    // `first` is a copy because the loop changes sample 0 as well. Offsets of 40, 160 and 80 ms
    // become 0, 120 and 40 ms.
    for (CodedSample& sample : footage.samples)
        sample.offset -= first;

    const std::string pixels = readFile(decoded);
    // Raw video has no separators either, so the size follows from the count, which relies on
    // every picture having been decoded. At 160x120 in 4:2:0, 50 pictures take 1,440,000 bytes,
    // 28,800 each.
    const std::size_t pictureSize = pixels.size() / static_cast<std::size_t>(options.frameCount);
    for (std::size_t position = 0; position < pixels.size(); position += pictureSize)
        footage.pictures.push_back(pixels.substr(position, pictureSize));
    return footage;
}

Footage makeAudioFootage(const AudioOptions& options)
{
    const bool isAac = options.codec == CodecType::Aac;
    if (!isAac && options.codec != CodecType::G711)
        throw std::invalid_argument("Not an audio codec that can be decoded");

    const TempDir folder;
    const std::string coded = folder.file("coded");
    runFfmpeg("-f lavfi -i aevalsrc='" + options.signal + "':s=" + to_string(options.sampleRate) +
              ":d=" + to_string(options.seconds) + " -ac " + to_string(options.channels) +
              (isAac ? " -c:a aac -f adts " : " -f mulaw ") + coded);
    // Both forms come from the same coded file. Raw mu-law has no header, so its rate must be
    // stated, while ADTS brings its own.
    runFfmpeg((isAac ? "-f aac -i " : "-f mulaw -sample_rate 8000 -i ") + coded + " -f s16le " + folder.file("s16") +
              " -f f32le " + folder.file("f32"));

    Footage footage;
    footage.info.mediaType = MediaType::Audio;
    footage.info.codec = options.codec;
    footage.info.value1 = static_cast<std::uint32_t>(options.sampleRate);
    if (isAac)
        cutAdts(footage, readFile(coded), options.sampleRate);
    else
        cutMuLaw(footage, readFile(coded));
    footage.pcm = readArray<std::int16_t>(folder.file("s16"));
    footage.floatPcm = readArray<float>(folder.file("f32"));
    return footage;
}

} // namespace tervane::test
