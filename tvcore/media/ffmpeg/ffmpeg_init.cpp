#include "tvcore/media/ffmpeg/ffmpeg_init.h"

#include "tvcore/core/log.h"
#include "tvcore/media/ffmpeg/ffmpeg_api.h"

#include <cstdarg>
#include <cstdio>
#include <string_view>

namespace tervane {

namespace {

const Logger logger = getLogger("ffmpeg");

/// Called from C code, so nothing may be thrown; the log macro does not.
void forwardMessage(void*, int, const char* format, std::va_list arguments) noexcept
{
    if (!logger.isEnabled(log::Level::Debug))
        return;

    char buffer[1024];
    if (std::vsnprintf(buffer, sizeof buffer, format, arguments) < 0)
        return;
    std::string_view text = buffer;
    if (text.ends_with('\n'))
        text.remove_suffix(1);
    CORVA_LOG(logger, Debug, "%s", text);
}

/// FFmpeg has one callback for the whole process, and where it is a shared library it may outlive this one.
struct LogBridge {
    LogBridge() { av_log_set_callback(forwardMessage); }
    ~LogBridge() { av_log_set_callback(av_log_default_callback); }
};

} // namespace

void FfmpegInit::initialize()
{
    static const LogBridge bridge;
}

} // namespace tervane
