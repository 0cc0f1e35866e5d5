#pragma once

#include "tvcore/core/log.h"
#include "tvcore/core/time.h"

#include <memory>
#include <mutex>
#include <string>
#include <string_view>

namespace tervane {

/// A destination for log messages. It is called on whichever thread logs, possibly on several at once.
class LogWriter {
public:
    virtual ~LogWriter() = default;

    virtual void write(Time time, const Logger& logger, log::Level level, int id, const std::string& text) = 0;
};

/// Adds a writer for the messages of all tags. Writers added earlier stay and are called first.
void addRootLogWriter(std::shared_ptr<LogWriter> writer);

/// Adds a writer for the messages of one tag.
void addLogWriter(std::string_view tag, std::shared_ptr<LogWriter> writer);

/// While this is on, a run of equal texts is written once and then summed up. It starts off.
void setRootRepeatSuppression(bool on);
bool rootRepeatSuppression();

/// Replaces the clock that stamps the messages.
void setDefaultTimeProvider(std::shared_ptr<TimeProvider> provider);

/// Gives "2024-05-01 12:00:00.123 WARNING id: 7 [tag] text\n", in the machine's local time.
std::string formatLogLine(Time time, const Logger& logger, log::Level level, int id, const std::string& text);

namespace log {

/// Hands each formatted line to a function of the host, which is never entered by two threads at once. A line that
/// is logged from inside such a function is dropped, as waiting for the function to return would never end.
class CallbackWriter final : public LogWriter {
public:
    using Callback = void (*)(void* user, int level, const char* line);

    /// With a null callback nothing is written.
    CallbackWriter(Callback callback, void* user) : callback_(callback), user_(user) {}

    void write(Time time, const Logger& logger, Level level, int id, const std::string& text) override;

private:
    std::mutex mutex_;
    const Callback callback_;
    void* const user_;
};

} // namespace log

} // namespace tervane
