#pragma once

#include "tvcore/core/time.h"

#include <optional>

namespace tervane {

/// Learns how far a recorder's clock runs ahead of this computer's (behind, when negative) from what the recorder
/// sends: its word on where the live edge stands, and the times of live pictures as they arrive. Only the recorder
/// knows its present, and it may differ from this computer's by any amount. Event-loop thread only.
///
/// A live picture tells the present as it was when the picture left, so one that waited on the way (behind a full
/// pipeline, say) tells of a present that has long passed. Within one retrieval the offset therefore only grows, unless
/// the pictures' own times step back, as they do when the recorder's clock is set back; each new retrieval, and each
/// word from the recorder, starts it afresh.
class RecorderClockWatch {
public:
    /// A new retrieval: its first live picture replaces what the earlier ones told.
    void beginRetrieval() { fresh_ = false; }

    /// The recorder has said that its present is `recorderNow`, and here it is `now`.
    void onRecorderTime(Time recorderNow, Time now);

    /// A live picture of this time has arrived at `now`.
    void onLivePicture(Time pictureTime, Time now);

    /// Empty until the recorder has told.
    std::optional<Duration> offset() const { return offset_; }

private:
    std::optional<Duration> offset_;
    /// The offset has been told in the current retrieval.
    bool fresh_ = false;
    Time lastPictureTime_;
};

} // namespace tervane
