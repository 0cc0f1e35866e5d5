#include "tvcore/media/recorder_clock_watch.h"

namespace tervane {

namespace {

/// Pictures come in the order of decoding, which may put one a few frames before the one that came before it. A step
/// back by more than this is the recorder's clock being set back.
constexpr Duration kLargestReordering = Duration::seconds(1);

} // namespace

void RecorderClockWatch::onRecorderTime(Time recorderNow, Time now)
{
    // A recorder that has no time to give says 0.
    if (recorderNow == Time())
        return;
    offset_ = recorderNow - now;
    fresh_ = true;
}

void RecorderClockWatch::onLivePicture(Time pictureTime, Time now)
{
    const Duration told = pictureTime - now;
    const bool setBack = fresh_ && lastPictureTime_ - pictureTime > kLargestReordering;
    if (!fresh_ || setBack || !offset_ || told > *offset_)
        offset_ = told;
    fresh_ = true;
    lastPictureTime_ = pictureTime;
}

} // namespace tervane
