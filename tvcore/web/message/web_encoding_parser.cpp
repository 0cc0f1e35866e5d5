#include "tvcore/web/message/web_encoding_parser.h"

#include "tvcore/core/log.h"
#include "tvcore/web/message/http_header.h"
#include "tvcore/web/message/web_text.h"

#include <algorithm>
#include <array>
#include <new>

namespace tervane {

namespace {

const Logger logger = getLogger("chunkedparser");

/// The longest size line, with its CR LF.
constexpr std::size_t kLineWindow = 64;
/// Leaves room in the receive chain for the data that came through the window.
constexpr std::size_t kMaxDataRead = WebEncodingParser::kReceiveSize - kLineWindow;

std::size_t atMost(std::size_t count, std::uint64_t limit)
{
    return static_cast<std::size_t>(std::min<std::uint64_t>(count, limit));
}

} // namespace

WebEncodingParser::WebEncodingParser(std::shared_ptr<BufferChainAllocator> pool)
    : pool_(std::move(pool)), receiveChain_(pool_->allocate(kReceiveSize))
{}

bool WebEncodingParser::onDataReceived(std::size_t count)
{
    while (count != 0 && wantsMore())
        count -= decode(count);
    if (complete_ && count != 0)
        surplus_ = true;
    if (!wantsMore())
        return false;
    resizeBufferChain(receiveChain_, kReceiveSize, *pool_);
    return true;
}

void WebEncodingParser::addOutput(BufferChain&& piece)
{
    if (output_)
        output_->append(piece);
    else
        output_.reset(std::move(piece));
}

PlainEncodingParser::PlainEncodingParser(std::shared_ptr<BufferChainAllocator> pool, std::uint64_t contentLength)
    : WebEncodingParser(std::move(pool)), contentLength_(contentLength)
{}

std::size_t PlainEncodingParser::decode(std::size_t available)
{
    const std::size_t taken = contentLength_ == 0 ? available : atMost(available, contentLength_ - received_);
    // The buffers that the read did not reach serve the next one.
    BufferChain unused = receiveChain_.truncate(taken);
    addOutput(std::exchange(receiveChain_, std::move(unused)));
    received_ += taken;
    complete_ = received_ == contentLength_;
    return taken;
}

ChunkedEncodingParser::ChunkedEncodingParser(std::shared_ptr<BufferChainAllocator> pool)
    : WebEncodingParser(std::move(pool))
{}

std::size_t ChunkedEncodingParser::getBufferSpace() const
{
    if (state_ != State::Body)
        return kLineWindow - offset_;
    return atMost(kMaxDataRead, chunkRemaining_ - offset_ + HttpHeader::CrlfLength);
}

std::size_t ChunkedEncodingParser::decode(std::size_t available)
{
    if (state_ == State::Header)
        return parseHeader(available);
    return state_ == State::Body ? parseBody(available) : parseTrailer(available);
}

std::size_t ChunkedEncodingParser::parseHeader(std::size_t available)
{
    CORVA_LOG(logger, Debug, "Parsing header, %u bytes remaining", available);
    const std::size_t total = offset_ + available;
    std::array<char, kLineWindow> window;
    const StringSection text(window.data(), receiveChain_.copyTo({window.data(), std::min(total, kLineWindow)}));

    const std::size_t length = text.find(HttpHeader::Crlf);
    if (length == StringSection::npos) {
        if (total < kLineWindow) {
            offset_ = total;
            return available;
        }
        CORVA_LOG(logger, Notice, "Parsing header; CRLF not found in %u bytes", total);
        failure_ = WebClientError::BadFormat;
        return 0;
    }

    try {
        // An empty size line is the last chunk, which the empty line after it has to follow.
        chunkRemaining_ = length == 0 ? 0 : parseBodySize(text.substr(0, length), 16);
    } catch (const BadFormatError&) {
        CORVA_LOG(logger, Notice, "Failed to parse chunk header: %s", text.substr(0, length));
        failure_ = WebClientError::BadFormat;
        return 0;
    }
    CORVA_LOG(logger, Debug, "Chunk is %u bytes", chunkRemaining_);

    const std::size_t lineSize = length + HttpHeader::CrlfLength;
    trimBufferChain(receiveChain_, lineSize);
    leftover_ = total > lineSize;
    lastChunk_ = chunkRemaining_ == 0;
    state_ = lastChunk_ ? State::Trailer : State::Body;
    return lineSize - std::exchange(offset_, 0);
}

std::size_t ChunkedEncodingParser::parseBody(std::size_t available)
{
    CORVA_LOG(logger, Debug, "Parsing body, %u bytes remaining, offset = %u", available, offset_);
    const std::size_t taken = atMost(available, chunkRemaining_ - offset_);
    offset_ += taken;
    if (std::exchange(leftover_, false) && offset_ < chunkRemaining_) {
        CORVA_LOG(logger, Debug, "Will combine %u bytes with next fragment", taken);
        return taken;
    }

    try {
        BufferChain rest = splitBufferChain(receiveChain_, offset_, *pool_);
        addOutput(std::exchange(receiveChain_, std::move(rest)));
    } catch (const std::bad_alloc& error) {
        CORVA_LOG(logger, Warning, "Failed to split buffer chain: %s", error.what());
        failure_ = WebClientError::OutOfMemory;
        return taken;
    }
    chunkRemaining_ -= std::exchange(offset_, 0);
    if (chunkRemaining_ == 0)
        state_ = State::Trailer;
    return taken;
}

std::size_t ChunkedEncodingParser::parseTrailer(std::size_t available)
{
    CORVA_LOG(logger, Debug, "Parsing trailer, %u bytes remaining, offset = %u", available, offset_);
    const std::size_t taken = std::min(available, HttpHeader::CrlfLength - offset_);
    offset_ += taken;
    if (offset_ < HttpHeader::CrlfLength) {
        CORVA_LOG(logger, Debug, "Only got partial trailer");
        return taken;
    }

    std::array<char, HttpHeader::CrlfLength> lineEnd;
    if (StringSection(lineEnd.data(), receiveChain_.copyTo(lineEnd)) != HttpHeader::Crlf) {
        CORVA_LOG(logger, Notice, "Malformed chunk trailer");
        failure_ = WebClientError::BadFormat;
        return taken;
    }
    trimBufferChain(receiveChain_, std::exchange(offset_, 0));
    state_ = State::Header;
    complete_ = lastChunk_;
    return taken;
}

} // namespace tervane
