#pragma once

#include "corvaapi/export/file_export.h"
#include "tvcore/core/reactor_timer.h"
#include "tvcore/core/time.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace tervane {

class HttpExchange;

namespace corvaapi {

/// Has the recorder make a clip, asks for the job's status until it is done, and downloads the clip. The polling has no
/// limit: a long clip can take the recorder any time, and the host can cancel.
class VideoExport final : public FileExport {
public:
    VideoExport(std::shared_ptr<DvrConnection> connection, CorvaExportCallback callback, void* user);

    /// The options may be null.
    void start(const char* cameraId, CorvaStreamType type, CorvaTime from, Duration duration,
               const CorvaExportOptions* options);

    void cancel() override;

private:
    void ask(const std::string& path, Delegate<void()> onReply);
    /// Finishes the export, and gives nothing, when the exchange has failed or its reply cannot be read.
    template <typename Content>
    std::optional<Content> readReply(const char* stage);
    std::string jobPath(const char* resource) const;

    void onStartExportReply();
    void checkStatusLater();
    void checkStatus();
    void onCheckStatusReply();
    void startDownload();

    ReactorTimer pollTimer_;
    std::shared_ptr<tervane::HttpExchange> exchange_;
    std::int32_t exportId_ = 0;
};

} // namespace corvaapi
} // namespace tervane
