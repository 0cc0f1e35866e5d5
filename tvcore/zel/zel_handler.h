#pragma once

#include "tvcore/core/delegate.h"
#include "tvcore/media/sample.h"
#include "tvcore/zel/protocol_objects.h"

namespace tervane {

/// Takes protocol objects, one operation for each kind. Event-loop thread only.
class ZelHandler {
public:
    virtual ~ZelHandler() = default;

    /// Whoever feeds this handler gives it the callback to run when a refused sample may be offered again.
    virtual void setUnblockCallback(Delegate<void()> callback) = 0;

    virtual void handleControlMessage(const zel::ControlMessage& message) = 0;
    virtual void handleSectionHeader(const zel::SectionHeader& header) = 0;
    virtual void handleTrackHeader(const pim::TrackHeader& header) = 0;
    virtual void handleVideoInfoHeader(const pim::VideoInfoHeader& header) = 0;
    virtual void handleAudioInfoHeader(const pim::AudioInfoHeader& header) = 0;
    virtual void handleSampleAck(const zel::SampleAck& ack) = 0;

    /// False refuses the sample. The handler then owes the unblock callback once it can take samples again.
    virtual bool handleSample(const SampleRef& sample) = 0;
};

} // namespace tervane
