#pragma once

#include "tvcore/core/log_argument.h"

#include <initializer_list>
#include <string>
#include <string_view>

/// Writes one log line. Nothing after the level is evaluated while that level is disabled.
///
///     const Logger logger = getLogger("httpclient"); // once per source file, in an unnamed namespace
///     CORVA_LOG(logger, Warning, "Request for %s failed: %s", uri, error);
///
/// The level is the bare name of a log::Level or any expression of that type. The format is printf-like, but every
/// value prints through its operator<<: a directive only selects width, fill and base.
#define CORVA_LOG(logger, level, format, ...)                                                                          \
    do {                                                                                                               \
        ::tervane::log::Level corvaLogLevel;                                                                           \
        {                                                                                                              \
            using enum ::tervane::log::Level;                                                                          \
            corvaLogLevel = (level);                                                                                   \
        }                                                                                                              \
        if ((logger).isEnabled(corvaLogLevel))                                                                         \
            (logger).logFormatted(corvaLogLevel, format, {__VA_ARGS__});                                               \
    } while (false)

namespace tervane {

namespace log {

/// A smaller number is more severe. The host may pass any int, so values without a name occur too.
enum class Level : int { Inherit = 0, Fatal, Error, Warning, Notice, Info, Debug, Spam };

std::ostream& operator<<(std::ostream& out, Level level);

} // namespace log

class LoggerImpl;

/// The handle through which a source file logs under its tag. Any thread.
///
/// It owns nothing and the node behind it is never destroyed, so a thread that is still running while the library's
/// static objects go away can log safely.
class Logger {
public:
    /// An id above 0 is printed in every line.
    explicit Logger(LoggerImpl& node, int id = 0) : node_(&node), id_(id) {}

    static Logger rootLogger();

    /// Empty for the root.
    const std::string& tag() const;

    /// Takes no lock.
    bool isEnabled(log::Level level) const noexcept;

    /// Writes a finished text without testing the level.
    void log(log::Level level, const std::string& text) const;

    /// The second half of CORVA_LOG. When formatting fails, the format itself is logged with a remark.
    void logFormatted(log::Level level, const char* format,
                      std::initializer_list<log::Argument> arguments) const noexcept;

private:
    LoggerImpl* node_;
    int id_;
};

/// Safe to call from a static initialiser.
Logger getLogger(std::string_view tag);

/// The root starts at Notice.
void setRootLogLevel(log::Level level);

/// With Level::Inherit, which is how every tag starts, the tag follows the root.
void setLogLevel(std::string_view tag, log::Level level);

/// Makes every tag follow the root again.
void resetLogLevels();

} // namespace tervane
