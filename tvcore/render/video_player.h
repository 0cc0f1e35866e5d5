#pragma once

#include "tvcore/core/delegate.h"
#include "tvcore/core/time.h"
#include "tvcore/media/media_types.h"

#include <cstdint>
#include <iosfwd>

namespace tervane {

enum class PlayerState : std::int32_t { NotStarted = 0, Seeking = 1, Started = 2, Error = 3 };

std::ostream& operator<<(std::ostream& out, PlayerState state);

/// Plays several streams in step. Event-loop thread only, or under the loop's lock. Its callbacks may do anything to
/// the player, destroying it included.
class VideoPlayer {
public:
    /// Told once, from the event loop, whether a seek has succeeded. It is dropped uncalled when another start, a reset
    /// or the player's destruction comes first. May be empty.
    using Completion = Delegate<void(bool)>;

    virtual ~VideoPlayer() = default;

    /// The callback runs when a seek starts or ends, and when play passes between live and recorded without a start.
    virtual void setStateCallback(Delegate<void()> callback) = 0;

    virtual void startLive() = 0;

    /// Starts recorded play at `time`, keeping the speed and the pause.
    ///
    /// Normally one stream is sought first and the others follow to the time that it has found. When no stream finds
    /// media, the state becomes `Error` and the clock stays paused. With `allAtOnce` all streams are sought together,
    /// play starts at the first media that any of them has, and the seek cannot fail.
    ///
    /// When a stream cannot begin its seek, the exception is passed on, and the start goes ahead as if that stream's
    /// seek had failed.
    virtual void startPlayback(Time time, bool allAtOnce, Completion done) = 0;

    /// Retrieves only key frames, until the next pause, change of speed, live start or added stream.
    virtual void setIFrameMode(bool enabled) = 0;

    virtual PlayerState getState() const = 0;

    /// Removes all streams and goes back to the state of a new player.
    virtual void reset() = 0;

    virtual void removeAllStreams() = 0;

    /// Pausing ends live play. During a seek it only decides whether play goes on afterwards.
    virtual void setPaused(bool paused) = 0;

    /// Also true during a seek.
    virtual bool isPaused() const = 0;
    virtual bool isLive() const = 0;

    /// Pauses on the next frame in this direction. Throws `std::logic_error` without streams and during a seek.
    virtual void stepOneFrame(dir::Direction direction, Completion done) = 0;

    /// A negative speed plays backwards and 0 holds the picture. In live play a speed of 1 or more is ignored and a
    /// lower one passes into recorded play. A speed that is not finite is always ignored.
    virtual void setSpeed(double speed) = 0;
    virtual double getSpeed() const = 0;

    /// The time of the player's clock, which in live play is the wall clock.
    virtual Time getPlaybackTime() const = 0;

    /// The time of the foremost frame on show; the playback time while paused or when there is none.
    virtual Time getFrameTime() const = 0;

    /// Sets how often the speed is measured; 0 or less switches that off.
    virtual void setSpeedCheckInterval(Duration interval) = 0;

    /// The speed really reached, as a fraction of the one asked for.
    virtual double getMeasuredSpeed() const = 0;

    /// Whether every frame is retrieved at the present speed; false without streams.
    virtual bool isFullFrameSpeed() const = 0;

    /// How many streams have media at the present time.
    virtual std::uint64_t getActiveStreamCount() const = 0;
};

} // namespace tervane
