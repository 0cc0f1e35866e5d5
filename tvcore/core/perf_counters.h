#pragma once

#include "tvcore/core/time.h"

#include <cstdint>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

/// A tree of named measurements. Counter values may be updated and reported on any thread. The shape of the tree has
/// no lock: attaching, detaching and reporting must not overlap.
namespace tervane::perf {

struct LevelSnapshot {
    std::int32_t level = 0;
    std::int32_t minimum = 0;
    std::int32_t maximum = 0;
    double mean = 0;
    double standardDeviation = 0;
};

struct RateSnapshot {
    std::uint64_t total = 0;
    double rate = 0; ///< Events per second.
};

/// Collects a report. No counter is locked while it is called.
class CounterVisitor {
public:
    virtual ~CounterVisitor() = default;

    virtual void enterNode(const std::string& name) = 0;
    virtual void leaveNode(const std::string& name) = 0;
    virtual void level(const std::string& name, const LevelSnapshot& snapshot) = 0;
    virtual void rate(const std::string& name, const RateSnapshot& snapshot) = 0;
};

class CounterNode;

class CounterBase {
public:
    virtual ~CounterBase() = default;
    virtual void report(const std::string& name, CounterVisitor& visitor) const = 0;

protected:
    mutable std::mutex mutex_;

private:
    friend class CounterNode;
    friend void detachCounter(CounterBase& counter);

    std::weak_ptr<CounterNode> node_;
};

/// A level with its extremes and moving averages over about the last 50 updates.
class LevelCounterWithStats final : public CounterBase {
public:
    /// `set` and `clear` change the level only; `update` also feeds the statistics.
    void set(std::int32_t level);
    void clear() { set(0); }
    void update(std::int32_t level);
    void reset();

    void report(const std::string& name, CounterVisitor& visitor) const override;

private:
    struct Values {
        std::int32_t level = 0;
        std::int32_t minimum = std::numeric_limits<std::int32_t>::max();
        std::int32_t maximum = std::numeric_limits<std::int32_t>::min();
        std::optional<double> mean;
        std::optional<double> variance;
    };

    Values values_;
};

/// Counts events. The rate is that of the last finished period; the first `add` after two seconds finishes one.
class RateCounter final : public CounterBase {
public:
    explicit RateCounter(std::shared_ptr<TimeProvider> timeProvider = std::make_shared<SystemTimeProvider>());

    void add(std::uint64_t events);
    void reset();

    void report(const std::string& name, CounterVisitor& visitor) const override;

private:
    const std::shared_ptr<TimeProvider> timeProvider_;
    RateSnapshot values_;
    Time periodStart_;
    std::uint64_t periodEvents_ = 0;
};

/// Marks where processor time would be measured. It measures and reports nothing.
class CpuTimeCounter final : public CounterBase {
public:
    void report(const std::string&, CounterVisitor&) const override {}
};

/// A node of the tree, always held by a shared pointer. Paths separate their parts with "|".
class CounterNode : public std::enable_shared_from_this<CounterNode> {
public:
    /// The node at the path, or null. The empty path is this node.
    std::shared_ptr<CounterNode> find(std::string_view path);
    /// Makes the nodes that all parts but the last name, and gives the last node with the last part.
    std::pair<std::shared_ptr<CounterNode>, std::string> resolvePath(std::string_view path);

    void addCounter(std::shared_ptr<CounterBase> counter, std::string name);
    std::shared_ptr<CounterBase> findCounter(std::string_view name) const;

    /// Reports the counters in the order of adding, then the children in the order of their names.
    void report(CounterVisitor& visitor) const;

private:
    friend void detachCounter(CounterBase& counter);

    std::vector<std::pair<std::string, std::shared_ptr<CounterBase>>> counters_;
    std::map<std::string, std::shared_ptr<CounterNode>, std::less<>> children_;
    std::weak_ptr<CounterNode> parent_;
};

CounterNode& rootCounterNode();

/// The level counter at the path, made when missing. Throws `std::bad_cast` when another kind has that name.
std::shared_ptr<LevelCounterWithStats> getLevelCounter(CounterNode& node, std::string_view path);

/// Takes the counter out of its tree, along with the nodes that this leaves empty.
void detachCounter(CounterBase& counter);

/// Reports the node at the path, if there is one.
void reportPath(CounterNode& node, std::string_view path, CounterVisitor& visitor);

/// What a measuring component holds. While no counter is attached, every operation is just a null test.
template <typename Counter>
class CounterHandle {
public:
    CounterHandle() = default;
    ~CounterHandle() { release(); }
    CounterHandle(const CounterHandle&) = delete;
    CounterHandle& operator=(const CounterHandle&) = delete;

    void attach(std::shared_ptr<Counter> counter, bool removeOnRelease = false)
    {
        if (counter != counter_)
            release();
        counter_ = std::move(counter);
        removeOnRelease_ = removeOnRelease;
    }

    void release()
    {
        if (counter_ && removeOnRelease_)
            detachCounter(*counter_);
        counter_.reset();
    }

    void set(std::int32_t level) { call(&Counter::set, level); }
    void update(std::int32_t level) { call(&Counter::update, level); }
    void clear() { call(&Counter::clear); }
    void add(std::uint64_t events) { call(&Counter::add, events); }
    void reset() { call(&Counter::reset); }
    void start() {}
    void stop() {}

private:
    template <typename Operation, typename... Arguments>
    void call(Operation operation, Arguments... arguments)
    {
        if (counter_)
            (*counter_.*operation)(arguments...);
    }

    std::shared_ptr<Counter> counter_;
    bool removeOnRelease_ = false;
};

} // namespace tervane::perf
