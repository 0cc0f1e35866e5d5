/*
 * Keeps named counters in a tree and walks it to hand their values to a visitor. Paths are split
 * at the separator to find or make nodes. A node owns its counters and children, while the links
 * from a counter to its node and from a node to its parent are weak, so nothing keeps itself alive
 * in a cycle. Level and rate counters copy their values under their own mutex and unlock it before
 * they call the visitor.
 */
#include "tvcore/core/perf_counters.h"

#include "tvcore/core/string_section.h"

#include <algorithm>
#include <cmath>
#include <typeinfo>

namespace tervane::perf {
namespace {

constexpr char kPathSeparator = '|';
constexpr double kAverageWeight = 50;
constexpr Duration kRatePeriod = Duration::seconds(2);

void addToAverage(std::optional<double>& average, double sample)
{
    // The first sample becomes the average as it is, and later ones weigh one fiftieth: an average
    // of 100 and a sample of 150 give (49 * 100 + 150) / 50 = 101.
    average = average ? ((kAverageWeight - 1) * *average + sample) / kAverageWeight : sample;
}

} // namespace

void LevelCounterWithStats::set(std::int32_t level)
{
    const std::lock_guard lock(mutex_);
    values_.level = level;
}

void LevelCounterWithStats::update(std::int32_t level)
{
    const std::lock_guard lock(mutex_);
    values_.level = level;
    values_.minimum = std::min(values_.minimum, level);
    values_.maximum = std::max(values_.maximum, level);
    // The deviation is measured from the mean before this sample moves it, so the variance starts
    // with the second update. Updates of 10 and then 60 give a variance of 2500 and a mean of 11.
    if (values_.mean) {
        const double deviation = level - *values_.mean;
        addToAverage(values_.variance, deviation * deviation);
    }
    addToAverage(values_.mean, level);
}

void LevelCounterWithStats::reset()
{
    const std::lock_guard lock(mutex_);
    // Puts the extremes back to their inverted limits, so that the next update sets both.
    values_ = {};
}

void LevelCounterWithStats::report(const std::string& name, CounterVisitor& visitor) const
{
    std::unique_lock lock(mutex_);
    const Values values = values_;
    lock.unlock();

    // Before the first update the extremes still hold their inverted limits, so only the level is
    // passed on and the other fields stay zero.
    if (values.mean) {
        visitor.level(
            name, {values.level, values.minimum, values.maximum, *values.mean, std::sqrt(values.variance.value_or(0))});
    } else {
        visitor.level(name, {.level = values.level});
    }
}

RateCounter::RateCounter(std::shared_ptr<TimeProvider> timeProvider) : timeProvider_(std::move(timeProvider)) {}

void RateCounter::add(std::uint64_t events)
{
    const std::lock_guard lock(mutex_);
    const Time now = timeProvider_->now();
    // A default time means that no period is running, as at the start and after a reset.
    if (periodStart_ == Time()) {
        periodStart_ = now;
        periodEvents_ = 0;
    } else if (const Duration elapsed = now - periodStart_; elapsed >= kRatePeriod) {
        // The current events are added further down and so belong to the new period. If 30 events
        // came before a call that arrives 3 seconds after the start, the rate becomes 10.
        const double seconds = static_cast<double>(elapsed.totalMicroseconds()) / Duration::kSecond;
        values_.rate = static_cast<double>(periodEvents_) / seconds;
        periodStart_ = now;
        periodEvents_ = 0;
    }
    values_.total += events;
    periodEvents_ += events;
}

void RateCounter::reset()
{
    const std::lock_guard lock(mutex_);
    values_ = {};
    periodStart_ = {};
    periodEvents_ = 0;
}

void RateCounter::report(const std::string& name, CounterVisitor& visitor) const
{
    std::unique_lock lock(mutex_);
    // Reporting does not close a period, so the last rate stays in place while no events are
    // added.
    const RateSnapshot snapshot = values_;
    lock.unlock();
    visitor.rate(name, snapshot);
}

std::shared_ptr<CounterNode> CounterNode::find(std::string_view path)
{
    std::shared_ptr<CounterNode> node = shared_from_this();
    for (StringSection rest = path; !rest.empty();) {
        StringSection part;
        rest.splitOnce(part, kPathSeparator);
        const auto child = node->children_.find(part);
        if (child == node->children_.end())
            return nullptr;
        node = child->second;
    }
    return node;
}

std::pair<std::shared_ptr<CounterNode>, std::string> CounterNode::resolvePath(std::string_view path)
{
    std::shared_ptr<CounterNode> node = shared_from_this();
    StringSection rest = path;
    StringSection part;
    // The last part ends the loop but is still stored in `part`, which makes it the name to
    // return. For "a|b|c" the result is node b with the name "c".
    while (rest.splitOnce(part, kPathSeparator)) {
        auto child = node->children_.find(part);
        if (child == node->children_.end()) {
            child = node->children_.emplace(part, std::make_shared<CounterNode>()).first;
            // detachCounter climbs along this link when it removes empty nodes.
            child->second->parent_ = node;
        }
        node = child->second;
    }
    return {node, part.toString()};
}

void CounterNode::addCounter(std::shared_ptr<CounterBase> counter, std::string name)
{
    // A counter remembers a single node, the one it was last added to, and detachCounter looks for
    // it only there.
    counter->node_ = shared_from_this();
    counters_.emplace_back(std::move(name), std::move(counter));
}

// Names are not checked when counters are added, so among equal names the one added first is
// found.
std::shared_ptr<CounterBase> CounterNode::findCounter(std::string_view name) const
{
    for (const auto& [counterName, counter] : counters_) {
        if (counterName == name)
            return counter;
    }
    return nullptr;
}

void CounterNode::report(CounterVisitor& visitor) const
{
    for (const auto& [name, counter] : counters_)
        counter->report(name, visitor);
    for (const auto& [name, child] : children_) {
        visitor.enterNode(name);
        child->report(visitor);
        visitor.leaveNode(name);
    }
}

CounterNode& rootCounterNode()
{
    // The path functions call shared_from_this, which throws for a node that no shared pointer
    // owns.
    static const auto root = std::make_shared<CounterNode>();
    return *root;
}

std::shared_ptr<LevelCounterWithStats> getLevelCounter(CounterNode& node, std::string_view path)
{
    const auto [holder, name] = node.resolvePath(path);
    if (const auto existing = holder->findCounter(name)) {
        auto counter = std::dynamic_pointer_cast<LevelCounterWithStats>(existing);
        if (!counter)
            throw std::bad_cast();
        return counter;
    }
    auto counter = std::make_shared<LevelCounterWithStats>();
    holder->addCounter(counter, name);
    return counter;
}

void detachCounter(CounterBase& counter)
{
    // Clearing the link makes a second detach return early.
    std::shared_ptr<CounterNode> node = std::exchange(counter.node_, {}).lock();
    if (!node)
        return;
    // The address is copied beforehand because erasing the entry may destroy the counter, if the
    // tree held the last reference to it.
    std::erase_if(node->counters_, [address = &counter](const auto& entry) { return entry.second.get() == address; });

    // If the only counter of the tree sits in node b below a, b is taken out of a, and then a out
    // of the root. The climb stops at a node that still holds something or has no parent.
    while (node->counters_.empty() && node->children_.empty()) {
        const std::shared_ptr<CounterNode> parent = std::exchange(node->parent_, {}).lock();
        if (!parent)
            break;
        std::erase_if(parent->children_, [&](const auto& entry) { return entry.second == node; });
        node = parent;
    }
}

void reportPath(CounterNode& node, std::string_view path, CounterVisitor& visitor)
{
    if (const auto found = node.find(path))
        found->report(visitor);
}

} // namespace tervane::perf
