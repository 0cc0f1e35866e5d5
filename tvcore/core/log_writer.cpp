/*
 * Turns a log message into one line of text and hands it to a function of the host. The callback
 * writer formats the line before it takes its mutex, so other threads wait only for the host's
 * function itself. A per-thread flag is set for the length of that call, and it is tested before
 * the mutex, which its own thread could not lock twice.
 */
#include "tvcore/core/log_writer.h"

#include "tvcore/core/local_time.h"

#include <cstdio>
#include <iterator>

namespace tervane {

namespace {

std::string levelText(log::Level level)
{
    static constexpr const char* kNames[] = {"FATAL", "ERROR", "WARNING", "NOTICE", "INFO", "DEBUG", "SPAM"};
    const int number = static_cast<int>(level);
    // Numbers without a name print in brackets: 3 gives WARNING, 0 gives [0] and 9 gives [9].
    if (number >= 1 && number <= std::ssize(kNames))
        return kNames[number - 1];
    return '[' + std::to_string(number) + ']';
}

std::string localTimeStamp(Time time)
{
    const std::tm local = toLocalTime(static_cast<std::time_t>(time.count() / Duration::kSecond));
    char text[96];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d.%03d", local.tm_year + 1900, local.tm_mon + 1,
                  local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec, time.microsecond() / 1000);
    return text;
}

/// Marks the calling thread as being inside a host's log callback.
class HostCallScope {
public:
    HostCallScope() { active_ = true; }
    ~HostCallScope() { active_ = false; }

    static bool isActive() { return active_; }

private:
    // Shared by all callback writers of the thread, so a line logged inside one host function is
    // dropped by the others too.
    static inline thread_local bool active_ = false;
};

} // namespace

std::string formatLogLine(Time time, const Logger& logger, log::Level level, int id, const std::string& text)
{
    std::string line = localTimeStamp(time) + ' ' + levelText(level) + ' ';
    if (id > 0)
        line += "id: " + std::to_string(id) + ' ';
    if (!logger.tag().empty())
        line += '[' + logger.tag() + "] ";
    line += text;
    line += '\n';
    return line;
}

namespace log {

std::ostream& operator<<(std::ostream& out, Level level)
{
    return out << levelText(level);
}

void CallbackWriter::write(Time time, const Logger& logger, Level level, int id, const std::string& text)
{
    if (!callback_ || HostCallScope::isActive())
        return;

    const std::string line = formatLogLine(time, logger, level, id, text);
    const std::lock_guard lock(mutex_);
    // Declared after the lock, so the flag is cleared before the mutex is released.
    const HostCallScope scope;
    callback_(user_, static_cast<int>(level), line.c_str());
}

} // namespace log

} // namespace tervane
