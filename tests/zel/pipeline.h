#pragma once

#include "tests/zel/wire.h"
#include "tvcore/media/stream_retriever.h"

#include <algorithm>
#include <functional>
#include <memory>
#include <sstream>
#include <vector>

namespace tervane::test {

/// Stands in for the pipeline behind a retriever: it takes every element at once, unless it is stalled.
class Pipeline {
public:
    void connectTo(StreamRetriever& retriever, std::shared_ptr<Reactor> reactor)
    {
        connectSourceToSink(retriever.getSource(), sink_, std::move(reactor));
    }

    /// While stalled, one element waits in the sink and the others in the retriever.
    void setStalled(bool stalled)
    {
        stalled_ = stalled;
        onData();
    }

    /// One line for each element taken since the last call, such as "described sample 1@40" or "gap 40..9000".
    Lines takeLines() { return std::exchange(lines_, {}); }
    bool hasLine(const std::string& line) const
    {
        return std::find(lines_.begin(), lines_.end(), line) != lines_.end();
    }

    std::vector<SampleRef> samples;
    std::vector<TrackMetadata> descriptions;
    /// Of the latest event.
    Time resumesAfter;
    bool resumed = false;
    bool sectionLive = false;
    /// Runs inside the retriever's offer, once, for the next element with this line.
    std::pair<std::string, std::function<void()>> reaction;

private:
    void onData()
    {
        if (stalled_ || !sink_->hasElement())
            return;
        std::ostringstream line;
        std::visit([&](const auto& element) { note(line, element); }, sink_->take());
        lines_.push_back(line.str());
        if (reaction.first == line.str())
            std::exchange(reaction, {}).second();
    }

    void note(std::ostream& line, const SampleHandle& handle)
    {
        if (handle.metadata) {
            descriptions.push_back(*handle.metadata);
            line << (handle.sample ? "described " : "description");
        }
        if (handle.sample) {
            samples.push_back(handle.sample);
            line << "sample " << handle.sample->track << "@" << handle.sample->time.count();
        }
    }

    void note(std::ostream& line, const StreamGap& gap)
    {
        line << "gap " << gap.from.count() << ".." << gap.to.count();
    }

    void note(std::ostream& line, const StreamEvent& event)
    {
        resumesAfter = event.resumesAfter;
        resumed = event.resumed;
        sectionLive = event.live;
        if (event.kind == StreamEvent::Kind::Error)
            line << event.error;
        else
            line << (event.kind == StreamEvent::Kind::NewSection ? "section" : "end");
    }

    void note(std::ostream& line, const LiveStatusUpdate& status)
    {
        line << (status.isLive ? "live " : "not live ") << status.liveTime.count();
    }

    const std::shared_ptr<StreamElementSink> sink_ =
        std::make_shared<StreamElementSink>(makeDelegate<&Pipeline::onData>(this));
    bool stalled_ = false;
    Lines lines_;
};

} // namespace tervane::test
