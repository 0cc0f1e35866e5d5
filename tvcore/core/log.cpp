/*
 * Routes log messages through a two-level tree of nodes, one per tag below a single root.
 * `Logger::log` stamps the text with the registry's clock and passes it to its node, which may
 * hold back repeats, calls its own writers and then hands the message to the root, where the same
 * steps follow. Levels are not tested on this path; `isEnabled` answers that question separately.
 * Nodes are created on first use and never removed, so a `Logger` can keep referring to its node.
 */
#include "tvcore/core/log.h"

#include "tvcore/core/log_writer.h"

#include <atomic>
#include <cstdint>
#include <map>
#include <utility>
#include <vector>

namespace tervane {

namespace {

// Valid only during the log call, since the text is held by reference. Whatever must last longer
// has to be copied, as `RepeatFilter` does.
struct Message {
    Time time;
    Logger logger;
    log::Level level;
    int id;
    const std::string& text;
};

/// Holds back runs of equal texts. Any thread.
class RepeatFilter {
public:
    struct Verdict {
        bool write;
        /// When not 0, a summary of this many held-back texts is due first.
        std::uint64_t repeats;
        Time runStart;
    };

    // Say a text comes at 0, 1, 2 and 6 seconds. The first is written, the next two are held back,
    // and the last gives `repeats` 3 with `runStart` 0 and is not written itself, as the summary
    // counts it. A new interval then starts at 6. A different text also ends the run, and is
    // written after any summary that is due.
    Verdict check(const Message& message)
    {
        const std::lock_guard lock(mutex_);
        const bool differs = message.text != lastText_;
        if (differs) {
            lastText_ = message.text;
        } else {
            ++repeats_;
            if (runStart_ + kSummaryInterval >= message.time)
                return {false, 0, runStart_};
        }
        return {differs, std::exchange(repeats_, 0), std::exchange(runStart_, message.time)};
    }

private:
    static constexpr Duration kSummaryInterval = Duration::seconds(5);

    std::mutex mutex_;
    Time runStart_;
    std::string lastText_;
    std::uint64_t repeats_ = 0;
};

} // namespace

/// One node of the logger tree: the root, or a tag directly below it. Any thread.
class LoggerImpl {
public:
    LoggerImpl(std::string_view tag, LoggerImpl* parent, log::Level level) : tag_(tag), parent_(parent), level_(level)
    {}

    const std::string& tag() const { return tag_; }

    void setLevel(log::Level level) { level_.store(level, std::memory_order_relaxed); }

    log::Level effectiveLevel() const
    {
        const log::Level own = level_.load(std::memory_order_relaxed);
        // The root has no parent, so the recursion ends there.
        return own == log::Level::Inherit && parent_ ? parent_->effectiveLevel() : own;
    }

    void setRepeatSuppression(bool on) { suppressRepeats_ = on; }
    bool repeatSuppression() const { return suppressRepeats_; }

    void addWriter(std::shared_ptr<LogWriter> writer)
    {
        const std::lock_guard lock(writersMutex_);
        // Copying under the lock keeps two simultaneous additions from losing one of the writers.
        auto extended = std::make_shared<WriterList>(*writers_);
        extended->push_back(std::move(writer));
        writers_ = std::move(extended);
    }

    void log(const Message& message)
    {
        if (suppressRepeats_) {
            const auto verdict = repeatFilter_.check(message);
            // The summary goes to `write`, not `log`, so this node's filter never sees it and
            // still compares with the last real text. It carries the time at which the run began.
            if (verdict.repeats > 0)
                emitRepeatSummary(verdict.runStart, verdict.repeats);
            if (!verdict.write)
                return;
        }
        write(message);
    }

private:
    using WriterList = std::vector<std::shared_ptr<LogWriter>>;

    void emitRepeatSummary(Time runStart, std::uint64_t repeats)
    {
        write({runStart, Logger::rootLogger(), log::Level::Info, 0,
               "Previous message repeated " + std::to_string(repeats) + " times."});
    }

    void write(const Message& message)
    {
        // This reference keeps the list alive for the loop, even if a writer is added meanwhile;
        // the new one gets later messages only.
        const auto writers = currentWriters();
        for (const auto& writer : *writers)
            writer->write(message.time, message.logger, message.level, message.id, message.text);
        // The parent applies its own repeat filter. A message held back by this node never gets
        // there.
        if (parent_)
            parent_->log(message);
    }

    std::shared_ptr<const WriterList> currentWriters()
    {
        const std::lock_guard lock(writersMutex_);
        return writers_;
    }

    const std::string tag_;
    LoggerImpl* const parent_;
    std::atomic<log::Level> level_;
    std::atomic<bool> suppressRepeats_ = false;
    RepeatFilter repeatFilter_;

    // The list is replaced as a whole, so that no lock is held while a writer runs.
    std::mutex writersMutex_;
    std::shared_ptr<const WriterList> writers_ = std::make_shared<WriterList>();
};

namespace {

/// The process's logger tree and the clock that stamps its messages. Any thread.
class LoggerRegistry {
public:
    static LoggerRegistry& instance()
    {
        // Never destroyed: the threads of a context that the host did not destroy may log while the process ends.
        static auto* const registry = new LoggerRegistry;
        return *registry;
    }

    LoggerImpl& root() { return root_; }

    LoggerImpl& getOrCreate(std::string_view tag)
    {
        const std::lock_guard lock(mutex_);
        // A map never moves its nodes, so the reference stays good after the lock is released.
        // `try_emplace` builds the node in place, as its mutexes and atomics cannot be moved.
        return nodes_.try_emplace(std::string(tag), tag, &root_, log::Level::Inherit).first->second;
    }

    void resetLevels()
    {
        const std::lock_guard lock(mutex_);
        // Only the tags go back to inheriting; the root keeps the level it was given.
        for (auto& [tag, node] : nodes_)
            node.setLevel(log::Level::Inherit);
    }

    std::shared_ptr<TimeProvider> timeProvider()
    {
        const std::lock_guard lock(mutex_);
        return timeProvider_;
    }

    void setTimeProvider(std::shared_ptr<TimeProvider> provider)
    {
        const std::lock_guard lock(mutex_);
        // After the swap the old provider sits in the parameter, which outlives the lock, so its
        // destructor does not run with the mutex held.
        timeProvider_.swap(provider);
    }

private:
    LoggerImpl root_{"", nullptr, log::Level::Notice};

    std::mutex mutex_;
    std::map<std::string, LoggerImpl> nodes_;
    std::shared_ptr<TimeProvider> timeProvider_ = std::make_shared<SystemTimeProvider>();
};

} // namespace

Logger Logger::rootLogger()
{
    return Logger(LoggerRegistry::instance().root());
}

const std::string& Logger::tag() const
{
    return node_->tag();
}

bool Logger::isEnabled(log::Level level) const noexcept
{
    return node_->effectiveLevel() >= level;
}

void Logger::log(log::Level level, const std::string& text) const
{
    // The clock is read through a shared pointer taken beforehand, so `now()` runs without the
    // registry's lock and the provider may be replaced meanwhile.
    node_->log({LoggerRegistry::instance().timeProvider()->now(), *this, level, id_, text});
}

Logger getLogger(std::string_view tag)
{
    return Logger(LoggerRegistry::instance().getOrCreate(tag));
}

void setRootLogLevel(log::Level level)
{
    LoggerRegistry::instance().root().setLevel(level);
}

void setLogLevel(std::string_view tag, log::Level level)
{
    // Creates the node if the tag is new, so a level can be set before the first `getLogger` for
    // it.
    LoggerRegistry::instance().getOrCreate(tag).setLevel(level);
}

void resetLogLevels()
{
    LoggerRegistry::instance().resetLevels();
}

void addRootLogWriter(std::shared_ptr<LogWriter> writer)
{
    LoggerRegistry::instance().root().addWriter(std::move(writer));
}

void addLogWriter(std::string_view tag, std::shared_ptr<LogWriter> writer)
{
    LoggerRegistry::instance().getOrCreate(tag).addWriter(std::move(writer));
}

void setRootRepeatSuppression(bool on)
{
    LoggerRegistry::instance().root().setRepeatSuppression(on);
}

bool rootRepeatSuppression()
{
    return LoggerRegistry::instance().root().repeatSuppression();
}

void setDefaultTimeProvider(std::shared_ptr<TimeProvider> provider)
{
    // Must not be null, because `Logger::log` dereferences the provider for each message.
    LoggerRegistry::instance().setTimeProvider(std::move(provider));
}

} // namespace tervane
