#pragma once

#include "tvcore/core/keyed_slot_table.h"
#include "tvcore/core/log.h"
#include "tvcore/core/reactor_timer.h"
#include "tvcore/media/recorder_clock_watch.h"
#include "tvcore/media/stream_element_queue.h"
#include "tvcore/media/stream_retriever.h"
#include "tvcore/zel/stream_token_requester.h"
#include "tvcore/zel/zel_connect_client.h"
#include "tvcore/zel/zel_handler.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tervane {

/// Retrieves one camera stream from a recorder and turns it into pipeline elements. Event-loop thread only.
///
/// A start connects if need be, fetches a stream token and sends its command. After a failed connect or a lost
/// connection the same kind of play is started again every two seconds, from where it was. Until the recorder takes a
/// start again, so is every start that it refuses for a reason that may pass, whoever made it: the host, who knows
/// nothing of the reconnect, or the player. Once it has taken one it is back, and what it refuses is its word. A token
/// that could not be had is asked for again on the same connection: every two seconds while the web API cannot be
/// reached or fails in itself, less and less often while it refuses. Each start has a new cookie, which the recorder
/// repeats in the section header, so that what is left of an earlier start can be dropped.
///
/// Handing an element on runs the pipeline and the player at once, and they may start again or destroy the retriever
/// from in there. So whatever drains the queue does that last, or checks a guard afterwards.
class ZelStreamRetriever final : public StreamRetriever, public ZelHandler {
public:
    /// Does not connect yet.
    ZelStreamRetriever(std::shared_ptr<Reactor> reactor, std::shared_ptr<ZelConnectClient> connectClient,
                       std::string cameraId, std::string streamName, std::string url);
    ~ZelStreamRetriever() override;

    /// Without a requester, streams are started without a token.
    void setTokenRequester(std::shared_ptr<StreamTokenRequester> requester);

    /// How far apart two video samples must be to count as a gap, from the next start on.
    void setGapThreshold(Duration threshold) { recordedGapThreshold_ = threshold; }
    void setIFrameGapThreshold(Duration threshold) { iframeGapThreshold_ = threshold; }

    std::weak_ptr<StreamElementSource> getSource() override { return source_; }
    void startLive() override;
    void start(Time startTime, dir::Direction searchDirection) override;
    void startExport(Time startTime, dir::Direction searchDirection) override;
    void startIFrames(Time startTime, dir::Direction direction, Duration interval) override;
    /// Switches a running stream over, and otherwise starts live.
    void setUrl(const std::string& url) override;
    void setGeneration(std::int32_t generation) override { generation_ = generation; }
    void setMaxSize(FrameSize maxSize) override { maxSize_ = maxSize; }
    bool isLive() const override { return sectionLive_; }
    std::optional<Duration> getRecorderClockOffset() const override { return recorderClock_.offset(); }
    void setName(const std::string& name) override;

    void setUnblockCallback(Delegate<void()> callback) override { unblockCallback_ = callback; }
    void handleControlMessage(const zel::ControlMessage& message) override;
    void handleSectionHeader(const zel::SectionHeader& header) override;
    void handleTrackHeader(const pim::TrackHeader& header) override;
    void handleVideoInfoHeader(const pim::VideoInfoHeader& header) override;
    void handleAudioInfoHeader(const pim::AudioInfoHeader& header) override;
    void handleSampleAck(const zel::SampleAck&) override {}
    bool handleSample(const SampleRef& sample) override;

private:
    enum class ConnectState { Idle = 0, Connecting = 1, Connected = 2 };

    /// How many samples the recorder may send ahead of the acknowledgements, and how many are queued here at most.
    static constexpr std::uint64_t kMaxInFlight = 32;
    static constexpr std::int32_t kMaxTrack = 32;
    static const Logger logger;

    // The connection and the token: zel_stream_retriever.cpp.
    void connect();
    void onConnectResult(std::shared_ptr<ZelConnection> connection);
    void requestToken();
    bool isTokenValid() const;
    void onTokenResult(StreamTokenRequester::Outcome outcome, const std::string& token, Duration validity);
    void retryToken(StreamTokenRequester::Outcome outcome);
    void forgetToken();
    void runPendingStart(streamerror::StreamError error);
    void scheduleKeepAlive();
    void sendKeepAlive();
    void sendUnanswered(const char* what, const std::function<void(ZelConnection&)>& send);
    void onConnectionLost();
    /// A recorder that takes the connection and then says nothing may have hung; it is treated as lost.
    void awaitStartAnswer();
    void onStartUnanswered();
    void scheduleReconnect();
    void reconnect();
    void queueConnectError(streamerror::StreamError error);
    void resetConnection();
    void detachConnection();
    void releaseRetiredConnections();

    // Commands and their answers: zel_stream_retriever_control.cpp.
    void startRecorded(Time startTime, dir::Direction searchDirection, bool isExport);
    void beginStart(std::function<void()> sender);
    void sendStartLive();
    void sendStart(Time startTime, dir::Direction searchDirection, bool isExport);
    void sendStartIFrames(Time startTime, dir::Direction direction, Duration interval);
    void sendStartStream(const char* operation, zel::ControlMessage::Params params);
    bool sendCommand(const char* name, zel::ControlCode code, zel::ControlMessage::Params params);
    void handleStartStreamResult(const zel::ControlMessage& message);
    static bool mayPass(zel::ResultCode status);
    bool isSectionOutdated() const;
    void handleLiveStatus(const zel::ControlMessage& message);
    void handleNoMoreData(const zel::ControlMessage& message);

    // Samples and flow control: zel_stream_retriever_receive.cpp.
    TrackMetadata* findDescription(std::uint32_t track);
    std::optional<StreamGap> followVideoTime(const Sample& sample);
    void queueElement(StreamPipelineElement element);
    void queueError(streamerror::StreamError error);
    void drainQueue();
    void offerFront();
    void unblockConnection();
    void dropQueuedElements();
    void clearQueue();

    const std::shared_ptr<Reactor> reactor_;
    const std::shared_ptr<ZelConnectClient> connectClient_;
    const std::string cameraId_;
    const std::string streamName_;
    std::string url_;
    FrameSize maxSize_;
    std::string logPrefix_;

    ConnectState state_ = ConnectState::Idle;
    /// Set exactly while the state is Connected.
    std::shared_ptr<ZelConnection> connection_;
    /// Given up from inside their own callbacks, as a rule, and therefore released on a later turn.
    std::vector<std::shared_ptr<ZelConnection>> retiredConnections_;
    Delegate<void()> unblockCallback_;
    ReactorTimer keepAliveTimer_;
    ReactorTimer reconnectTimer_;
    /// Runs from the sending of a start until the recorder answers it. A connect has the time-outs of its own carrier.
    ReactorTimer startAnswerTimer_;

    std::shared_ptr<StreamTokenRequester> tokenRequester_;
    std::string token_;
    /// On the monotonic clock, which a change of the wall clock leaves alone. Empty: the token serves no later start.
    std::optional<std::int64_t> tokenExpiry_;
    LivenessToken tokenRequestGuard_;
    ReactorTimer tokenRetryTimer_;
    /// Refusals of the token since one was granted or the host started: each doubles the wait for the next request.
    int tokenRefusals_ = 0;

    /// Sends the command of the latest start, once there is a connection and a token.
    std::function<void()> pendingStart_;
    std::uint32_t requestCounter_ = 0;
    std::uint32_t cookieCounter_ = 0;
    /// The latest start has been answered with Ok.
    bool started_ = false;

    // What a reconnect goes on with.
    bool liveStatus_ = false;
    /// Set while only key frames are retrieved.
    std::optional<Duration> iframeInterval_;
    dir::Direction playDirection_ = dir::Direction::Forwards;
    /// The start time until the first video sample arrives.
    Time lastVideoTime_;
    /// Where to look from `lastVideoTime_`: as the start asked until the first video sample arrives.
    dir::Direction searchDirection_ = dir::Direction::Forwards;
    /// How far the video had come, if the latest start is a reconnect's and a picture had come.
    Time resumesAfter_;
    /// The latest start is a reconnect's.
    bool resumed_ = false;
    /// From a failed connect or a lost connection until the recorder takes a start or refuses one for good: until then
    /// a refusal that may pass is the recorder's coming back, and the start is made again.
    bool recovering_ = false;
    /// Set while a reconnect makes its start, which is not the host's.
    bool reconnecting_ = false;

    /// Zero turns gap detection off.
    Duration gapThreshold_;
    Duration recordedGapThreshold_ = Duration::seconds(5);
    Duration iframeGapThreshold_ = Duration::seconds(60);

    /// Zero while no section is current.
    std::uint32_t sectionCookie_ = 0;
    bool sectionLive_ = false;
    /// Kept over reconnects and restarts: the recorder's clock is the same.
    RecorderClockWatch recorderClock_;
    /// The descriptions that wait for the next sample of their track.
    KeyedSlotTable<std::shared_ptr<TrackMetadata>> trackTable_{kMaxTrack};
    std::int32_t videoTrack_ = 0;
    std::int32_t generation_ = 0;

    const std::shared_ptr<StreamElementSource> source_;
    StreamElementQueue queue_;
    /// Unlike the queue's own count this leaves out descriptions that travel alone. The recorder does not count them
    /// either, and the last sample that it may send must not be refused: a channel would drop it.
    std::uint64_t queuedSamples_ = 0;
    std::uint64_t ackCount_ = 0;
    bool draining_ = false;
    /// A sample has been refused. It stays set after the unblock, which a connection that holds nothing ignores.
    bool blocked_ = false;

    LivenessToken lifeToken_;
};

} // namespace tervane
