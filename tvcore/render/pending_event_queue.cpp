#include "tvcore/render/pending_event_queue.h"

#include <algorithm>

namespace tervane {

using streamerror::StreamError;

void PendingEventQueue::append(Time sampleTime)
{
    if (entries_.size() == kMaxEntries)
        retireFront();
    entries_.push_back({.sampleTime = sampleTime});
}

template <typename Attach>
void PendingEventQueue::attach(Attach change)
{
    if (!entries_.empty()) {
        change(entries_.back());
        return;
    }
    PendingEntry entry;
    change(entry);
    makeDue(entry);
}

void PendingEventQueue::attachGap(Time from, Time to)
{
    attach([&](PendingEntry& entry) { entry.gap = {from, to}; });
}

void PendingEventQueue::attachEndOfData()
{
    attach([](PendingEntry& entry) { entry.endOfData = true; });
}

void PendingEventQueue::attachError(StreamError error)
{
    attach([&](PendingEntry& entry) { entry.error = error; });
}

void PendingEventQueue::passOver(Time frameTime, bool keyFrame)
{
    if (find(frameTime) == entries_.end())
        return;

    // With B-frames, a sample that went in earlier but has a later time is still to come out. No such sample precedes
    // a key frame, and reverse play, in which all earlier samples have later times, has nothing but key frames.
    while (entries_.front().sampleTime != frameTime && (keyFrame || entries_.front().sampleTime < frameTime))
        retireFront();
}

void PendingEventQueue::takeUpTo(Time frameTime, bool keyFrame)
{
    passOver(frameTime, keyFrame);
    const auto entry = find(frameTime);
    if (entry == entries_.begin() && entry != entries_.end())
        retireFront();
    else if (entry != entries_.end())
        entry->taken = true;
}

void PendingEventQueue::takeAll()
{
    while (!entries_.empty())
        retireFront();
}

std::optional<PendingEventQueue::Event> PendingEventQueue::nextDue()
{
    if (due_.empty())
        return std::nullopt;
    const Event event = due_.front();
    due_.pop_front();
    return event;
}

void PendingEventQueue::clear()
{
    entries_.clear();
    due_.clear();
}

std::deque<PendingEventQueue::PendingEntry>::iterator PendingEventQueue::find(Time frameTime)
{
    return std::ranges::find_if(
        entries_, [frameTime](const PendingEntry& entry) { return !entry.taken && entry.sampleTime == frameTime; });
}

void PendingEventQueue::makeDue(const PendingEntry& entry)
{
    if (entry.gap.to != Time())
        due_.emplace_back(entry.gap);
    if (entry.endOfData)
        due_.emplace_back(EndOfData());
    if (entry.error != StreamError::NoError)
        due_.emplace_back(entry.error);
}

/// Also retires the entries that were only waiting for this one, so the front is never one that has been taken.
void PendingEventQueue::retireFront()
{
    do {
        makeDue(entries_.front());
        entries_.pop_front();
    } while (!entries_.empty() && entries_.front().taken);
}

} // namespace tervane
