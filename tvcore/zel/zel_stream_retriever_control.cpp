#include "tvcore/core/exception_text.h"
#include "tvcore/zel/zel_connection.h"
#include "tvcore/zel/zel_stream_retriever.h"

#include <algorithm>
#include <charconv>
#include <limits>
#include <string_view>
#include <type_traits>
#include <utility>

namespace tervane {

using streamerror::StreamError;
using Params = zel::ControlMessage::Params;

namespace {

/// Request ids and cookies come back in 16 bits, and 0 stands for none.
std::uint32_t nextCounter(std::uint32_t counter)
{
    return counter % std::numeric_limits<std::uint16_t>::max() + 1;
}

std::string toParam(dir::Direction direction)
{
    return std::to_string(static_cast<int>(direction));
}

/// A decimal parameter with an optional sign: 0 when it is absent, nothing when it is no number of this type. A minus
/// negates an unsigned number modulo its range.
template <typename Number>
std::optional<Number> readNumber(const Params& params, std::string_view key)
{
    const auto found = params.find(key);
    if (found == params.end())
        return 0;

    std::string_view text = found->second;
    const bool negative = text.starts_with('-');
    if (negative || text.starts_with('+'))
        text.remove_prefix(1);

    std::make_unsigned_t<Number> magnitude = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), magnitude);
    if (error != std::errc() || end != text.data() + text.size())
        return std::nullopt;

    const auto number = static_cast<Number>(negative ? 0 - magnitude : magnitude);
    if constexpr (std::is_signed_v<Number>) {
        if (number != 0 && (number < 0) != negative)
            return std::nullopt;
    }
    return number;
}

} // namespace

void ZelStreamRetriever::startLive()
{
    liveStatus_ = true;
    iframeInterval_.reset();
    gapThreshold_ = {};
    lastVideoTime_ = {};
    playDirection_ = dir::Direction::Forwards;
    beginStart([this] { sendStartLive(); });
}

void ZelStreamRetriever::start(Time startTime, dir::Direction searchDirection)
{
    startRecorded(startTime, searchDirection, false);
}

void ZelStreamRetriever::startExport(Time startTime, dir::Direction searchDirection)
{
    startRecorded(startTime, searchDirection, true);
}

void ZelStreamRetriever::startRecorded(Time startTime, dir::Direction searchDirection, bool isExport)
{
    liveStatus_ = false;
    iframeInterval_.reset();
    gapThreshold_ = recordedGapThreshold_;
    lastVideoTime_ = startTime;
    playDirection_ = dir::Direction::Forwards;
    searchDirection_ = searchDirection;
    beginStart([=, this] { sendStart(startTime, searchDirection, isExport); });
}

void ZelStreamRetriever::startIFrames(Time startTime, dir::Direction direction, Duration interval)
{
    liveStatus_ = false;
    iframeInterval_ = interval;
    gapThreshold_ = std::max(iframeGapThreshold_, interval * 2);
    lastVideoTime_ = startTime;
    playDirection_ = direction;
    beginStart([=, this] { sendStartIFrames(startTime, direction, interval); });
}

void ZelStreamRetriever::beginStart(std::function<void()> sender)
{
    dropQueuedElements();
    cookieCounter_ = nextCounter(cookieCounter_);
    started_ = false;
    resumesAfter_ = {};
    resumed_ = false;
    pendingStart_ = std::move(sender);
    // This start replaces whatever retry was due; the host's own also asks a refusing web API at once again.
    reconnectTimer_.stop();
    tokenRetryTimer_.stop();
    if (!reconnecting_)
        tokenRefusals_ = 0;

    if (state_ == ConnectState::Connected)
        requestToken();
    else
        connect();
}

void ZelStreamRetriever::sendStartLive()
{
    CORVA_LOG(logger, Info, "%s Starting live video from (%s)", logPrefix_, url_);
    sendStartStream("startLive", {{"url", url_}, {"startTime", "now"}});
}

void ZelStreamRetriever::sendStart(Time startTime, dir::Direction searchDirection, bool isExport)
{
    CORVA_LOG(logger, Info, "%s Starting video from time %s, dir %s", logPrefix_, startTime, searchDirection);
    Params params{{"startTime", std::to_string(startTime.count())}, {"searchDir", toParam(searchDirection)}};
    if (isExport)
        params.emplace("isExport", "1");
    sendStartStream("start", std::move(params));
}

void ZelStreamRetriever::sendStartIFrames(Time startTime, dir::Direction direction, Duration interval)
{
    CORVA_LOG(logger, Info, "%s Starting I-frame video from time %s, dir %s, interval %s", logPrefix_, startTime,
              direction, interval);
    sendStartStream("startIFrames", {{"startTime", std::to_string(startTime.count())},
                                     {"iframe", "1"},
                                     {"interval", std::to_string(interval.totalSeconds())},
                                     {"dir", toParam(direction)}});
}

void ZelStreamRetriever::sendStartStream(const char* operation, Params params)
{
    params.emplace("cameraId", cameraId_);
    params.emplace("streamName", streamName_);
    params.emplace("maxinflight", std::to_string(kMaxInFlight));
    params.emplace("cookie", std::to_string(cookieCounter_));
    if (maxSize_.width != 0)
        params.emplace("maxWidth", std::to_string(maxSize_.width));
    if (maxSize_.height != 0)
        params.emplace("maxHeight", std::to_string(maxSize_.height));
    if (!token_.empty())
        params.emplace("authToken", token_);

    awaitStartAnswer();
    // A connection that holds a refused sample of the old stream would never read the answer.
    if (sendCommand("StartStream", zel::ControlCode::StartStream, std::move(params)) && blocked_) {
        CORVA_LOG(logger, Debug, "%s Sender blocked %s, unblocking...", logPrefix_, operation);
        unblockConnection();
    }
}

void ZelStreamRetriever::setUrl(const std::string& url)
{
    url_ = url;
    if (connection_ && started_)
        sendCommand("SwitchStream", zel::ControlCode::SwitchStream, {{"url", url_}});
    else
        startLive();
}

/// After false the retriever may be gone.
bool ZelStreamRetriever::sendCommand(const char* name, zel::ControlCode code, Params params)
{
    requestCounter_ = nextCounter(requestCounter_);
    const auto guard = lifeToken_.guard();
    try {
        connection_->handleControlMessage({.code = code, .requestId = requestCounter_, .params = std::move(params)});
        return !guard.expired();
    } catch (...) {
        // Then the send has found the connection lost, and the exception is the pipeline's.
        if (guard.expired() || !connection_)
            throw;
        CORVA_LOG(logger, Warning, "%s Failed to send %s command: %s", logPrefix_, name, currentExceptionText());
    }
    queueConnectError(StreamError::UnknownError);
    return false;
}

void ZelStreamRetriever::handleControlMessage(const zel::ControlMessage& message)
{
    if (message.type == zel::ControlMessage::Type::Response) {
        // While a start waits for its token, the latest request is already out of date.
        if (message.code == zel::ControlCode::StartStream && message.requestId == requestCounter_ && !pendingStart_)
            handleStartStreamResult(message);
    } else if (message.type == zel::ControlMessage::Type::Notification) {
        if (message.code == zel::ControlCode::LiveStatus)
            handleLiveStatus(message);
        else if (message.code == zel::ControlCode::NoMoreData)
            handleNoMoreData(message);
    }
}

void ZelStreamRetriever::handleStartStreamResult(const zel::ControlMessage& message)
{
    startAnswerTimer_.stop();
    if (message.status == zel::ResultCode::Ok) {
        ackCount_ = 0;
        started_ = true;
        // A recorder that takes a start counts its streams again and is ready, whether or not a sample follows.
        recovering_ = false;
        CORVA_LOG(logger, Info, "%s StartStream succeeded", logPrefix_);
        return;
    }

    CORVA_LOG(logger, Notice, "%s StartStream failed with code %s", logPrefix_, message.status);
    // The recorder may have forgotten the tokens that it gave out, so the next start asks for a new one.
    if (message.status == zel::ResultCode::NotAuthorized)
        forgetToken();
    clearQueue();
    // A recorder that has just come back may still count the stream of the connection it lost, or not be ready. The
    // host knows nothing of a reconnect, so nobody but this would ever start the stream again; and a start that the
    // host or the player made meanwhile meets the same refusal. First, so that a start with which the pipeline answers
    // the error stops the timer.
    if (recovering_ && mayPass(message.status))
        scheduleReconnect();
    else
        recovering_ = false;
    if (message.status == zel::ResultCode::NotFound)
        queueElement(StreamEvent{StreamEvent::Kind::EndOfData});
    else if (message.status == zel::ResultCode::MaxStreams)
        queueError(StreamError::StreamLimitReached);
    else
        queueError(StreamError::SenderError);
}

bool ZelStreamRetriever::mayPass(zel::ResultCode status)
{
    using enum zel::ResultCode;
    return status == MaxStreams || status == InvalidState || status == UnknownError;
}

/// True from a start until its section header: what arrives meanwhile was sent for the play that has been replaced.
bool ZelStreamRetriever::isSectionOutdated() const
{
    return sectionCookie_ != 0 && sectionCookie_ != cookieCounter_;
}

void ZelStreamRetriever::handleLiveStatus(const zel::ControlMessage& message)
{
    const auto isLive = readNumber<std::int32_t>(message.params, "isLive");
    if (!isLive) {
        CORVA_LOG(logger, Warning, "%s Ignoring LiveStatus notification: isLive is not a number", logPrefix_);
        return;
    }
    // It carries no cookie, so one that agrees with the new start may be an early word on that, and is let through.
    if (isSectionOutdated() && (*isLive != 0) != liveStatus_) {
        CORVA_LOG(logger, Debug, "%s LiveStatus is from previous stream, discarding.", logPrefix_);
        return;
    }
    liveStatus_ = *isLive != 0;

    const auto microseconds = readNumber<std::int64_t>(message.params, "liveTime");
    if (!microseconds)
        CORVA_LOG(logger, Warning, "%s Failed getting time from handleLiveStatus: %s", logPrefix_, "not a number");
    const Time liveTime(static_cast<std::uint64_t>(microseconds.value_or(0)));
    // The recorder's own present, as it stood when the word left.
    if (microseconds > 0)
        recorderClock_.onRecorderTime(liveTime, reactor_->timeProvider()->now());

    CORVA_LOG(logger, Info, "%s LiveStatus notification: Stream is now %s and liveTime is %s", logPrefix_,
              liveStatus_ ? "live" : "not live", liveTime);
    queueElement(LiveStatusUpdate{liveStatus_, liveTime});
}

void ZelStreamRetriever::handleNoMoreData(const zel::ControlMessage& message)
{
    const auto cookie = readNumber<std::uint32_t>(message.params, "cookie");
    if (!cookie) {
        CORVA_LOG(logger, Warning, "%s Ignoring NoMoreData notification: cookie is not a number", logPrefix_);
        return;
    }
    if (*cookie != sectionCookie_)
        return;

    // The queue stays as it is: it holds the end of the recording.
    const bool outdated = isSectionOutdated();
    sectionCookie_ = 0;
    blocked_ = false;
    if (outdated) {
        CORVA_LOG(logger, Debug, "%s NoMoreData is from previous stream, discarding.", logPrefix_);
        return;
    }

    // An error that cannot be read is an error all the same.
    const std::int32_t error = readNumber<std::int32_t>(message.params, "error").value_or(-1);
    CORVA_LOG(logger, Info, "%s NoMoreData notification, error code %u", logPrefix_, error);
    if (error == 0)
        return queueElement(StreamEvent{StreamEvent::Kind::EndOfData});
    // Live play has no end, so live play that breaks off is begun again as after a lost connection. Nobody else would:
    // the player and the host take a live stream for playing.
    if (liveStatus_)
        scheduleReconnect();
    queueError(StreamError::SenderError);
}

} // namespace tervane
