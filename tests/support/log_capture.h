#pragma once

#include "tvcore/core/log.h"

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace tervane::test {

/// Records what any thread logs while it exists, as lines of the form "WARNING [tag] text".
class LogCapture {
public:
    /// Sets the root's level. The end of the capture puts all levels back to their defaults.
    explicit LogCapture(log::Level level = log::Level::Spam);
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;
    ~LogCapture();

    std::vector<std::string> lines() const;

    /// All lines, each with a newline, for a failing test's message.
    std::string text() const;

    /// How many lines have this text somewhere in them.
    std::size_t count(std::string_view part) const;
    bool contains(std::string_view part) const { return count(part) > 0; }

    void clear();

private:
    class Recorder;

    const std::shared_ptr<Recorder> recorder_;
};

} // namespace tervane::test
