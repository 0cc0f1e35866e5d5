#pragma once

#include "corvaapi/corva_context.h"
#include "corvaapi/handle_object.h"
#include "corvaapi/playback/corva_stream.h"
#include "tvcore/render/multi_video_player.h"

#include <memory>

namespace tervane::corvaapi {

/// Plays streams of its own context in step. Its end removes and stops them. Used under the loop's lock.
class CorvaPlayer final : public HandleObject {
public:
    explicit CorvaPlayer(const std::shared_ptr<CorvaContext>& context)
        : HandleObject(context), player_(createMultiVideoPlayer(context->reactor()))
    {}

    void addStream(CorvaStream& stream) { stream.join(player_); }
    void removeStream(CorvaStream& stream) { stream.leave(*player_); }

    void startLive() { player_->startLive(); }
    void startRecorded(Time start) { player_->startPlayback(start, /*allAtOnce=*/false, {}); }
    void pause() { player_->setPaused(true); }
    void resume() { player_->setPaused(false); }
    void setSpeed(double speed) { player_->setSpeed(speed); }
    double speed() const { return player_->getSpeed(); }
    Time playbackTime() const { return player_->getPlaybackTime(); }

private:
    const std::shared_ptr<MultiVideoPlayer> player_;
};

} // namespace tervane::corvaapi
