#include "tvcore/media/recorder_clock_watch.h"

namespace tervane {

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
    if (!fresh_ || !offset_ || told > *offset_)
        offset_ = told;
    fresh_ = true;
}

} // namespace tervane
