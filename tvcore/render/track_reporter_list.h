#pragma once

#include "tvcore/media/media_types.h"
#include "tvcore/media/render_timing_reporter.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace tervane {

/// "name (3/video)", which is how log lines tell the tracks of a player apart.
std::string makeTrackName(const std::string& name, std::uint64_t streamIndex, MediaType mediaType);

/// What the track reporters of all timing strategies have in common.
template <typename Strategy>
class TrackReporter : public RenderTimingReporter {
public:
    TrackReporter(Strategy& strategy, std::uint64_t streamIndex, MediaType mediaType, const std::string& name)
        : strategy_(&strategy), streamIndex_(streamIndex), mediaType_(mediaType),
          name_(makeTrackName(name, streamIndex, mediaType))
    {}

    void setLatency(Duration latency) override { latency_ = latency; }

    std::uint64_t streamIndex() const { return streamIndex_; }
    MediaType mediaType() const { return mediaType_; }
    Duration latency() const { return latency_; }
    void detach() { strategy_ = nullptr; }

protected:
    /// Null once the reporter has been removed or its strategy is gone.
    Strategy* strategy_;
    const std::uint64_t streamIndex_;
    const MediaType mediaType_;
    const std::string name_;
    Duration latency_;
};

/// One reporter for each stream and media type, in the order of their creation. Others may hold a reporter for longer
/// than the list does, so whichever leaves the list is detached.
template <typename Reporter>
class TrackReporterList {
public:
    TrackReporterList() = default;
    TrackReporterList(const TrackReporterList&) = delete;
    TrackReporterList& operator=(const TrackReporterList&) = delete;

    ~TrackReporterList()
    {
        for (const auto& reporter : reporters_)
            reporter->detach();
    }

    /// Empty when there is none.
    std::shared_ptr<Reporter> find(std::uint64_t streamIndex, MediaType mediaType) const
    {
        for (const auto& reporter : reporters_) {
            if (reporter->streamIndex() == streamIndex && reporter->mediaType() == mediaType)
                return reporter;
        }
        return nullptr;
    }

    template <typename... Arguments>
    std::shared_ptr<Reporter> add(Arguments&&... arguments)
    {
        return reporters_.emplace_back(std::make_shared<Reporter>(std::forward<Arguments>(arguments)...));
    }

    void removeStream(std::uint64_t streamIndex)
    {
        std::erase_if(reporters_, [streamIndex](const auto& reporter) {
            if (reporter->streamIndex() != streamIndex)
                return false;
            reporter->detach();
            return true;
        });
    }

    bool empty() const { return reporters_.empty(); }
    auto begin() const { return reporters_.begin(); }
    auto end() const { return reporters_.end(); }

private:
    std::vector<std::shared_ptr<Reporter>> reporters_;
};

} // namespace tervane
