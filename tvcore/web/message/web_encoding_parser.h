#pragma once

#include "tvcore/core/buffers/buffer_chain.h"
#include "tvcore/web/web_client_error.h"

#include <cstddef>
#include <memory>

namespace tervane {

/// Takes the framing off one response body. The parser owns the buffers that the socket reads into and hands them on
/// as the body, so it says where each read lands and how much it may bring. It does no I/O and never calls back.
class WebEncodingParser {
public:
    static constexpr std::size_t kReceiveSize = 8192;

    virtual ~WebEncodingParser() = default;

    /// Where the next read goes. When memory is short it has less room than asked for, or none.
    BufferChain& getBuffer() { return receiveChain_; }
    /// How far into that chain the read must start.
    virtual std::size_t getBufferOffset() const = 0;
    /// The most that the read may bring. Before the first read, the whole chain may be filled.
    virtual std::size_t getBufferSpace() const = 0;
    /// Whether that many bytes are sure to come, so that the read should wait for them all.
    virtual bool needsFullRead() const = 0;

    /// Decodes the bytes that a read has placed. Returns false when no more are wanted: the body is complete or the
    /// parser has failed, and further bytes are ignored.
    bool onDataReceived(std::size_t count);

    /// The body bytes decoded and not yet cleared; null when there are none.
    const BufferChainPtr& getOutput() const { return output_; }
    void clearOutput() { output_.reset(); }

    bool isComplete() const { return complete_; }
    /// BadFormat or OutOfMemory, for good, once decoding has failed.
    WebClientError failure() const { return failure_; }
    /// Whether bytes followed the end of the body.
    bool hasSurplus() const { return surplus_; }

protected:
    explicit WebEncodingParser(std::shared_ptr<BufferChainAllocator> pool);

    /// Takes in a part of the `available` bytes, at least one unless it changes the state, and says how many.
    virtual std::size_t decode(std::size_t available) = 0;

    void addOutput(BufferChain&& piece);

    std::shared_ptr<BufferChainAllocator> pool_;
    BufferChain receiveChain_;
    bool complete_ = false;
    WebClientError failure_ = WebClientError::NoError;

private:
    bool wantsMore() const { return !complete_ && failure_ == WebClientError::NoError; }

    BufferChainPtr output_;
    bool surplus_ = false;
};

/// A body of a known length, or one that runs until the connection closes.
class PlainEncodingParser final : public WebEncodingParser {
public:
    /// With a length of 0 the body is never complete.
    PlainEncodingParser(std::shared_ptr<BufferChainAllocator> pool, std::uint64_t contentLength);

    std::size_t getBufferOffset() const override { return 0; }
    std::size_t getBufferSpace() const override { return kReceiveSize; }
    bool needsFullRead() const override { return false; }

private:
    std::size_t decode(std::size_t available) override;

    std::uint64_t contentLength_;
    std::uint64_t received_ = 0;
};

/// The chunked transfer coding, without chunk extensions and trailer fields.
///
/// Size lines are read through a small window and chunk data in exact reads, so that nearly all data lands in buffers
/// which can be handed on as they are.
class ChunkedEncodingParser final : public WebEncodingParser {
public:
    explicit ChunkedEncodingParser(std::shared_ptr<BufferChainAllocator> pool);

    std::size_t getBufferOffset() const override { return offset_; }
    std::size_t getBufferSpace() const override;
    bool needsFullRead() const override { return state_ == State::Body; }

private:
    enum class State { Header, Body, Trailer };

    std::size_t decode(std::size_t available) override;
    std::size_t parseHeader(std::size_t available);
    std::size_t parseBody(std::size_t available);
    std::size_t parseTrailer(std::size_t available);

    State state_ = State::Header;
    /// The bytes at the front of the receive chain that the present state has taken in.
    std::size_t offset_ = 0;
    /// The data of the present chunk that is not yet in the output.
    std::uint64_t chunkRemaining_ = 0;
    /// The first data bytes of the chunk came in the read of its size line.
    bool leftover_ = false;
    bool lastChunk_ = false;
};

} // namespace tervane
