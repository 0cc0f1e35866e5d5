#include "tvcore/windows/direct_sound_output_device.h"

#include <algorithm>
#include <array>
#include <stdexcept>
#include <utility>

namespace tervane {

namespace {

const Logger logger = getLogger("dsoundout");

constexpr Duration kBufferLength = Duration::seconds(4);
/// How far ahead of the play cursor a fill writes, if the stream has that much.
constexpr Duration kFillTarget = Duration::seconds(1);
/// How far ahead of the write cursor it writes in any case, if need be with silence.
constexpr Duration kMinimumLead = Duration::milliseconds(20);
/// How long before the written sound runs out the next fill is due.
constexpr Duration kWaitOffset = Duration::milliseconds(20);
constexpr Duration kMinimumWait = Duration::milliseconds(10);
constexpr Duration kMaximumWait = Duration::milliseconds(100);
constexpr Duration kCursorInterval = Duration::milliseconds(500);
constexpr Duration kLatency = Duration::milliseconds(60);

/// A stretch of a sound buffer, locked for writing. It comes in two spans where it wraps.
class BufferLock {
public:
    BufferLock(ComPtr<IDirectSoundBuffer8> buffer, DWORD offset, DWORD bytes, DWORD flags = 0)
        : buffer_(std::move(buffer))
    {
        result_ = buffer_->Lock(offset, bytes, &data_[0], &size_[0], &data_[1], &size_[1], flags);
        while (SUCCEEDED(result_) && count_ < spans_.size() && data_[count_] && size_[count_] > 0) {
            spans_[count_] = MutableBuffer(data_[count_], size_[count_]);
            ++count_;
        }
    }
    BufferLock(const BufferLock&) = delete;
    BufferLock& operator=(const BufferLock&) = delete;
    ~BufferLock()
    {
        if (SUCCEEDED(result_))
            buffer_->Unlock(data_[0], size_[0], data_[1], size_[1]);
    }

    HRESULT result() const { return result_; }
    BufferVector<MutableBuffer> spans() const { return {spans_.data(), count_}; }

private:
    const ComPtr<IDirectSoundBuffer8> buffer_;
    HRESULT result_;
    std::array<void*, 2> data_{};
    std::array<DWORD, 2> size_{};
    std::array<MutableBuffer, 2> spans_;
    std::size_t count_ = 0;
};

DWORD focusFlag(SoundFocus focus)
{
    return focus == SoundFocus::Sticky ? DSBCAPS_STICKYFOCUS : focus == SoundFocus::Global ? DSBCAPS_GLOBALFOCUS : 0;
}

} // namespace

std::int64_t DirectSoundOutputDevice::Format::bytesFor(Duration duration) const
{
    return sampleRate * duration.totalMicroseconds() / Duration::kSecond * frameSize;
}

DirectSoundOutputDevice::DirectSoundOutputDevice(std::shared_ptr<Reactor> reactor,
                                                 std::shared_ptr<DirectSoundDevice> soundDevice, SoundFocus focus)
    : reactor_(std::move(reactor)), soundDevice_(std::move(soundDevice)), focus_(focus), cursorTimer_(reactor_)
{}

void DirectSoundOutputDevice::open(std::int32_t sampleRate, std::int32_t channels, std::int32_t bytesPerSample)
{
    const Format format{sampleRate, channels, std::int64_t{channels} * bytesPerSample};
    if (buffer_ && format == format_)
        return;

    stop();
    buffer_.Reset();
    format_ = {};
    buffer_ = createBuffer(pcmWaveFormat(sampleRate, channels, bytesPerSample), format.bytesFor(kBufferLength));
    format_ = format;
    resetCursors();
}

ComPtr<IDirectSoundBuffer8> DirectSoundOutputDevice::createBuffer(WAVEFORMATEX waveFormat, std::int64_t size) const
{
    DSBUFFERDESC description{};
    description.dwSize = sizeof description;
    description.dwFlags = DSBCAPS_GETCURRENTPOSITION2 | DSBCAPS_CTRLVOLUME | focusFlag(focus_);
    // An absurd format gives a size that DirectSound refuses, not one that has wrapped.
    description.dwBufferBytes = static_cast<DWORD>(std::clamp<std::int64_t>(size, 0, MAXDWORD));
    description.lpwfxFormat = &waveFormat;

    ComPtr<IDirectSoundBuffer> plainBuffer;
    if (!succeededOrLog(soundDevice_->directSound().CreateSoundBuffer(&description, &plainBuffer, nullptr), logger,
                        "Failed to create DirectSound buffer: 0x%X"))
        throw std::runtime_error("Failed to create DirectSound buffer");

    ComPtr<IDirectSoundBuffer8> buffer;
    if (!succeededOrLog(queryInterface(*plainBuffer.Get(), IID_IDirectSoundBuffer8, buffer), logger,
                        "Failed to get DirectSoundBuffer8 interface: 0x%X"))
        throw std::runtime_error("Failed to get DirectSoundBuffer8 interface");
    return buffer;
}

void DirectSoundOutputDevice::setInputStream(AudioInputStream* stream)
{
    inputStream_ = stream;
    if (!stream)
        stop();
}

void DirectSoundOutputDevice::start()
{
    if (!inputStream_ || !buffer_) {
        CORVA_LOG(logger, Error, "Not configured or no input stream");
        throw std::logic_error("Not configured or no input stream!");
    }
    if (started_)
        return;

    cursorTimer_.start(kCursorInterval, makeDelegate<&DirectSoundOutputDevice::updateCursors>(this), true);
    reactor_->post(token_, [this] { fillBuffer(); });
    started_ = true;
}

void DirectSoundOutputDevice::stop()
{
    // Also when it is not playing: a buffer that was lost stands somewhere in the middle.
    if (started_) {
        buffer_->Stop();
        buffer_->SetCurrentPosition(0);
    }
    started_ = false;
    playing_ = false;
    resetCursors();
    cursorTimer_.stop();
    token_.renew();
}

std::int64_t DirectSoundOutputDevice::bufferSize() const
{
    return format_.bytesFor(kBufferLength);
}

std::uint64_t DirectSoundOutputDevice::getPlayedSamples()
{
    if (!buffer_)
        return 0;
    updateCursors();
    return playCursor_.total() / format_.frameSize;
}

Duration DirectSoundOutputDevice::getLatency() const
{
    return kLatency;
}

void DirectSoundOutputDevice::resetCursors()
{
    for (RingBufferCursor* cursor : {&playCursor_, &writeCursor_, &inputCursor_, &silenceCursor_})
        cursor->reset(bufferSize());
}

/// The output tries again every 100 ms, and would log as often.
log::Level DirectSoundOutputDevice::failureLevel()
{
    return std::exchange(failing_, true) ? log::Level::Debug : log::Level::Notice;
}

bool DirectSoundOutputDevice::succeededOrReport(HRESULT result, const char* format)
{
    if (FAILED(result))
        CORVA_LOG(logger, failureLevel(), format, hresultCode(result));
    return SUCCEEDED(result);
}

void DirectSoundOutputDevice::updateCursors()
{
    DWORD play = 0;
    DWORD write = 0;
    if (!succeededOrReport(buffer_->GetCurrentPosition(&play, &write),
                           "IDirectSoundBuffer9::GetCurrentPosition failed with code 0x%x"))
        return;

    CORVA_LOG(logger, Debug, "Play = %u, Write = %u, input = %u", play, write, inputCursor_.position());
    playCursor_.setPosition(play);
    // Measured from the play cursor, because the write position falls back to it whenever the buffer halts. Counted as
    // a wrap, that step would make the buffer look full for ever.
    writeCursor_ = playCursor_;
    writeCursor_.setPosition(write);
}

void DirectSoundOutputDevice::fillBuffer()
{
    const auto guard = token_.guard();
    try {
        const FillResult result = topUp();
        if (result == FillResult::Stopped)
            return;
        const Duration delay = result == FillResult::Filled && ensurePlaying() ? nextFillDelay() : kMaximumWait;
        reactor_->schedule(token_, delay, [this] { fillBuffer(); });
    } catch (...) {
        // Without further fills the buffer would repeat its last four seconds.
        if (!guard.expired())
            stop();
        throw;
    }
}

DirectSoundOutputDevice::FillResult DirectSoundOutputDevice::topUp()
{
    updateCursors();
    if (const std::int64_t missed = writeCursor_.leadOver(inputCursor_); missed > 0) {
        CORVA_LOG(logger, Info, "Write cursor overtook input cursor by %d bytes!", missed);
        inputCursor_.advance(missed);
    }

    const std::int64_t buffered = inputCursor_.leadOver(playCursor_);
    const std::int64_t room = format_.bytesFor(kFillTarget) - buffered;
    FillResult result = FillResult::Filled;
    if (room > 0)
        result = readInto(room);
    else
        CORVA_LOG(logger, Debug, "Already have %u buffered bytes, not reading more", buffered);
    if (result == FillResult::Filled)
        silenceAhead();
    return result;
}

DirectSoundOutputDevice::FillResult DirectSoundOutputDevice::readInto(std::int64_t room)
{
    CORVA_LOG(logger, Debug, "Locking %u bytes starting from %u", room, inputCursor_.position());
    const std::uint64_t needed = bytesWanted();
    const auto guard = token_.guard();
    std::uint64_t read = 0;
    {
        const BufferLock lock(buffer_, static_cast<DWORD>(inputCursor_.position()), static_cast<DWORD>(room));
        if (!succeededOrReport(lock.result(), "Failed to lock DirectSound buffer: 0x%x")) {
            restoreIfLost(lock.result());
            return FillResult::Failed;
        }
        if (lock.spans().empty()) {
            CORVA_LOG(logger, failureLevel(), "dsBuffer->Lock returned no buffers");
            return FillResult::Failed;
        }
        read = inputStream_->read(lock.spans(), needed, inputCursor_.total() / format_.frameSize);
    }
    if (guard.expired())
        return FillResult::Stopped;

    CORVA_LOG(logger, Debug, "Read %u bytes into %u bytes of free space", read, room);
    if (read < needed) {
        CORVA_LOG(logger, Notice, "Only read %u bytes, needed %u! Stopping.", read, needed);
        stop();
        return FillResult::Stopped;
    }
    inputCursor_.advance(read);
    failing_ = false;
    return FillResult::Filled;
}

/// The stream writes only what it has, often no more than the minimum lead, and the buffer holds the sound of a lap
/// before. A fill that comes late lets the card play on past the input, so everything up to a whole lap ahead of the
/// play cursor is kept silent. Only what the play cursor has freed since the last fill is new.
void DirectSoundOutputDevice::silenceAhead()
{
    if (silenceCursor_.leadOver(inputCursor_) < 0)
        silenceCursor_ = inputCursor_;
    const std::int64_t bytes = playCursor_.leadOver(silenceCursor_) + bufferSize();
    if (bytes <= 0)
        return;

    const BufferLock lock(buffer_, static_cast<DWORD>(silenceCursor_.position()), static_cast<DWORD>(bytes));
    if (!succeededOrReport(lock.result(), "Failed to lock DirectSound buffer: 0x%x")) {
        restoreIfLost(lock.result());
        return;
    }
    for (const MutableBuffer& span : lock.spans()) {
        std::ranges::fill(span, 0);
        silenceCursor_.advance(span.size);
    }
}

std::int64_t DirectSoundOutputDevice::bytesWanted() const
{
    return std::max<std::int64_t>(format_.bytesFor(kMinimumLead) - inputCursor_.leadOver(writeCursor_), 0);
}

bool DirectSoundOutputDevice::ensurePlaying()
{
    if (playing_)
        return true;

    const HRESULT result = buffer_->Play(0, 0, DSBPLAY_LOOPING);
    playing_ = SUCCEEDED(result);
    if (!playing_) {
        CORVA_LOG(logger, Debug, "Failed to play the DirectSound buffer: 0x%x", hresultCode(result));
        restoreIfLost(result);
    }
    return playing_;
}

void DirectSoundOutputDevice::restoreIfLost(HRESULT result)
{
    if (result != DSERR_BUFFERLOST)
        return;
    playing_ = false;
    if (FAILED(buffer_->Restore()))
        return;

    // The memory comes back without its content, and up to a second of it counts as written.
    const BufferLock lock(buffer_, 0, 0, DSBLOCK_ENTIREBUFFER);
    for (const MutableBuffer& span : lock.spans())
        std::ranges::fill(span, 0);
}

Duration DirectSoundOutputDevice::nextFillDelay() const
{
    // Negative during an underrun, since the input stream moves the cursors by asking for the played samples.
    const std::int64_t queuedSamples = inputCursor_.leadOver(writeCursor_) / format_.frameSize;
    const Duration queued = Duration::microseconds(queuedSamples * Duration::kSecond / format_.sampleRate);
    const Duration wait = std::clamp(queued - kWaitOffset, kMinimumWait, kMaximumWait);
    CORVA_LOG(logger, Debug, "Waiting for %dms (%u samples in between write and input == %ums)",
              wait.totalMilliseconds(), queuedSamples, queued.totalMilliseconds());
    return wait;
}

} // namespace tervane
