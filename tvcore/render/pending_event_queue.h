#pragma once

#include "tvcore/core/time.h"
#include "tvcore/media/media_types.h"
#include "tvcore/media/stream_pipeline_element.h"

#include <cstddef>
#include <deque>
#include <optional>
#include <variant>

namespace tervane {

/// Keeps gaps, errors and the end of the data in order with the frames, while the samples before them are still in the
/// decoder. There is one entry for each such sample. An event is attached to the newest entry, and becomes due once
/// that sample and all before it have given their frames or are known to give none. Event-loop thread only.
class PendingEventQueue {
public:
    struct EndOfData {};
    using Event = std::variant<StreamGap, EndOfData, streamerror::StreamError>;

    /// More samples than any codec holds back. A sample further behind than that has given no frame.
    static constexpr std::size_t kMaxEntries = 64;

    /// A sample has gone to the decoder.
    void append(Time sampleTime);

    // With no sample outstanding the event is due at once. A second gap or error on one entry replaces the first, and a
    // gap that ends at time 0 is none.
    void attachGap(Time from, Time to);
    void attachEndOfData();
    void attachError(streamerror::StreamError error);

    /// A frame has come out of the decoder, so the samples that should have come out before it never will. Does nothing
    /// for a frame that no entry stands for.
    void passOver(Time frameTime, bool keyFrame);

    /// The frame has been dealt with.
    void takeUpTo(Time frameTime, bool keyFrame);

    /// The decoder is empty, so every event is due.
    void takeAll();

    /// Removes the oldest event that is due. Those of one entry come in the order gap, end, error.
    std::optional<Event> nextDue();

    /// Drops everything, due or not.
    void clear();

    /// The samples that are outstanding.
    std::size_t size() const { return entries_.size(); }

private:
    struct PendingEntry {
        Time sampleTime;
        /// Its frame has been dealt with, but that of an earlier entry is still to come.
        bool taken = false;
        StreamGap gap{};
        bool endOfData = false;
        streamerror::StreamError error = streamerror::StreamError::NoError;
    };

    template <typename Attach>
    void attach(Attach change);
    std::deque<PendingEntry>::iterator find(Time frameTime);
    void makeDue(const PendingEntry& entry);
    void retireFront();

    std::deque<PendingEntry> entries_;
    std::deque<Event> due_;
};

} // namespace tervane
