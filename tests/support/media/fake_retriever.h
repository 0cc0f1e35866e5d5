#pragma once

#include "tvcore/media/recorder_clock_watch.h"
#include "tvcore/media/stream_element_queue.h"
#include "tvcore/media/stream_retriever.h"

#include <functional>
#include <iosfwd>
#include <optional>
#include <vector>

namespace tervane::test {

/// Records how it is started, and delivers what the test pushes, as fast as the pipeline takes it. Like the real one,
/// it forgets at every start what it has not delivered.
class FakeRetriever final : public StreamRetriever {
public:
    struct Start {
        enum class Kind { Live, Recorded, Export, IFrames };

        Kind kind = Kind::Live;
        Time time = {};
        dir::Direction direction = dir::Direction::Forwards;
        Duration interval = {};

        bool operator==(const Start&) const = default;
    };

    explicit FakeRetriever(std::shared_ptr<Reactor> reactor);

    /// A sample gets the current generation.
    void push(StreamPipelineElement element);
    void pushNewSection() { push(StreamEvent{StreamEvent::Kind::NewSection}); }
    void pushEndOfData() { push(StreamEvent{StreamEvent::Kind::EndOfData}); }
    void pushError(streamerror::StreamError error) { push(StreamEvent{StreamEvent::Kind::Error, error}); }

    /// The sample handles that the pipeline has not taken yet.
    std::uint64_t undelivered() const { return queue_.sampleCount(); }
    /// Forgets what the pipeline has not taken, as a lost connection does.
    void dropUndelivered() { queue_.clear(); }

    std::weak_ptr<StreamElementSource> getSource() override { return source_; }
    void startLive() override;
    void start(Time startTime, dir::Direction searchDirection) override;
    void startExport(Time startTime, dir::Direction searchDirection) override;
    void startIFrames(Time startTime, dir::Direction direction, Duration interval) override;
    void setUrl(const std::string& newUrl) override { url = newUrl; }
    void setGeneration(std::int32_t newGeneration) override { generation = newGeneration; }
    void setMaxSize(FrameSize) override {}
    bool isLive() const override { return !starts.empty() && starts.back().kind == Start::Kind::Live; }
    std::optional<Duration> getRecorderClockOffset() const override { return recorderClock_.offset(); }
    void setName(const std::string&) override {}

    /// Plays the recorder: runs on the loop's next turn after a start, unless another start has replaced it.
    std::function<void(const Start&)> onStart;
    /// Makes the next start report this error from inside the call.
    std::optional<streamerror::StreamError> failNextStart;

    std::vector<Start> starts;
    std::int32_t generation = 0;
    std::string url;

private:
    void begin(const Start& start);
    void drain();
    /// Learns the recorder's clock from what is pushed, as the real retriever does from what it receives.
    void watchRecorderClock(const StreamPipelineElement& element);

    const std::shared_ptr<Reactor> reactor_;
    const std::shared_ptr<StreamElementSource> source_;
    StreamElementQueue queue_;
    LivenessToken startToken_;
    RecorderClockWatch recorderClock_;
    std::int32_t videoTrack_ = 0;
};

std::ostream& operator<<(std::ostream& out, const FakeRetriever::Start& start);

} // namespace tervane::test
