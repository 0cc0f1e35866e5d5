/*
 * Collects log lines through a Recorder that is registered as a root writer and shared between the
 * logging system and the capture. The recorder's mutex guards both its lines and its switch,
 * because any thread may log while the test reads.
 */
#include "tests/support/log_capture.h"

#include "tvcore/core/log_writer.h"

#include <algorithm>
#include <mutex>
#include <sstream>

namespace tervane::test {

/// A writer cannot be removed again, so this one outlives its capture and is only switched off.
class LogCapture::Recorder final : public LogWriter {
public:
    void write(Time, const Logger& logger, log::Level level, int, const std::string& text) override
    {
        // The switch is tested under the lock, so no line can be added after the destructor has
        // cleared them.
        const std::lock_guard lock(mutex);
        if (!recording)
            return;
        std::ostringstream line;
        line << level << " [" << logger.tag() << "] " << text;
        lines.push_back(line.str());
    }

    std::mutex mutex;
    bool recording = true;
    std::vector<std::string> lines;
};

LogCapture::LogCapture(log::Level level) : recorder_(std::make_shared<Recorder>())
{
    addRootLogWriter(recorder_);
    setRootLogLevel(level);
}

LogCapture::~LogCapture()
{
    setRootLogLevel(log::Level::Notice);
    resetLogLevels();
    const std::lock_guard lock(recorder_->mutex);
    recorder_->recording = false;
    recorder_->lines.clear();
}

std::vector<std::string> LogCapture::lines() const
{
    // Returns a copy, which stays valid while other threads go on logging.
    const std::lock_guard lock(recorder_->mutex);
    return recorder_->lines;
}

std::string LogCapture::text() const
{
    std::string text;
    // lines() takes the lock itself. Holding it here as well would deadlock, as the mutex is not
    // recursive.
    for (const std::string& line : lines())
        text += line + '\n';
    return text;
}

std::size_t LogCapture::count(std::string_view part) const
{
    const std::lock_guard lock(recorder_->mutex);
    return static_cast<std::size_t>(std::count_if(recorder_->lines.begin(), recorder_->lines.end(),
                                                  [&](const auto& line) { return line.find(part) != line.npos; }));
}

void LogCapture::clear()
{
    const std::lock_guard lock(recorder_->mutex);
    recorder_->lines.clear();
}

} // namespace tervane::test
