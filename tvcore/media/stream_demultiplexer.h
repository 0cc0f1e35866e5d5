#pragma once

#include "tvcore/core/keyed_slot_table.h"
#include "tvcore/core/liveness_token.h"
#include "tvcore/media/stream_pipeline_element.h"

#include <cstdint>
#include <memory>
#include <string>

namespace tervane {

/// Splits the elements of a stream by track: samples go to their own track, everything else to all tracks. It takes an
/// element only when every track has room, so one full track holds back the whole stream. Event-loop thread only.
class StreamDemultiplexer {
public:
    /// Hears of an element before any track gets it.
    class Observer {
    public:
        virtual ~Observer() = default;
        virtual void onNewSection(const StreamEvent& event) = 0;

        /// The moment to call `addTrack`; the elements of a track without output are dropped.
        virtual void handleTrackInfo(std::int32_t trackId, const TrackInfo& info) = 0;
        virtual void onLiveStatus(const LiveStatusUpdate& update) = 0;

        /// The end of the data or an error. Only the observer knows whether a track that matters is there to carry it.
        virtual void onStreamEvent(const StreamEvent& event) = 0;
    };

    StreamDemultiplexer();
    ~StreamDemultiplexer();
    StreamDemultiplexer(const StreamDemultiplexer&) = delete;
    StreamDemultiplexer& operator=(const StreamDemultiplexer&) = delete;

    void setObserver(Observer* observer) { observer_ = observer; }
    void clearObserver() { observer_ = nullptr; }
    void setName(const std::string& name) { name_ = name; }

    std::weak_ptr<StreamElementSink> getSink() const { return sink_; }

    /// The output of a track, made on first use. While no sink is linked to it, it drops its elements. Throws
    /// `std::invalid_argument` for a number outside 1 to 32.
    std::weak_ptr<StreamElementSource> addTrack(std::int32_t trackId);

    /// Drops the element that waits in the input, and one that has reached only some of the tracks so far.
    void clear();

    /// While paused, an element stays in the input. Unpausing forwards nothing by itself.
    void setPaused(bool paused) { paused_ = paused; }

    /// Passes on the element that waits in the input, if every track has room.
    void forwardElement();

    bool isAnyTrackBlocked() const;

private:
    struct TrackHandler {
        std::shared_ptr<StreamElementSource> source;
    };

    void notifyObserver(const StreamPipelineElement& element);
    void forwardToTrack(std::int32_t trackId, const StreamPipelineElement& element);
    void forwardToAllTracks(const StreamPipelineElement& element);

    std::shared_ptr<StreamElementSink> sink_;
    KeyedSlotTable<TrackHandler> tracks_;
    Observer* observer_ = nullptr;
    std::string name_;
    bool paused_ = false;
    /// Replaced by `clear`. Any call that leaves this object may clear or destroy it.
    LivenessToken token_;
};

} // namespace tervane
