#include "corvaapi/export/video_export.h"

#include "corvaapi/corva_context.h"
#include "corvaapi/dvr/content_handler.h"
#include "tvcore/core/json/json_mapping.h"
#include "tvcore/core/log.h"
#include "tvcore/web/http_exchange.h"

#include <utility>

namespace tervane::corvaapi {

namespace {

const Logger logger = getLogger("export");

constexpr Duration kPollInterval = Duration::seconds(2);
constexpr CorvaExportOptions kDefaultOptions{.audio = 1, .quality = 10, .compatible = 1};

enum class ExportStatus { NotStarted = 0, InProgress = 1, Complete = 2, Error = 3 };

constexpr std::pair<ExportStatus, const char*> kExportStatusTexts[] = {
    {ExportStatus::NotStarted, "NOT_STARTED"},
    {ExportStatus::InProgress, "IN_PROGRESS"},
    {ExportStatus::Complete, "COMPLETE"},
    {ExportStatus::Error, "ERROR"},
};

void readJson(JsonValue json, ExportStatus& status)
{
    status = readEnum<ExportStatus>(json, kExportStatusTexts);
}

std::string toQuery(const CorvaExportOptions& options)
{
    const auto flag = [](std::int32_t value) { return std::string(value != 0 ? "true" : "false"); };
    return "?audio=" + flag(options.audio) + "&quality=" + std::to_string(options.quality) +
           "&compatible=" + flag(options.compatible);
}

} // namespace

VideoExport::VideoExport(std::shared_ptr<DvrConnection> connection, CorvaExportCallback callback, void* user)
    : FileExport(std::move(connection), callback, user), pollTimer_(context()->reactor())
{}

void VideoExport::start(const char* cameraId, CorvaStreamType type, CorvaTime from, Duration duration,
                        const CorvaExportOptions* options)
{
    ask("clipexport/" + recordingPath(cameraId, type) + std::to_string(from) + "/" +
            std::to_string(duration.totalSeconds()) + toQuery(options ? *options : kDefaultOptions),
        makeDelegate<&VideoExport::onStartExportReply>(this));
}

void VideoExport::cancel()
{
    pollTimer_.stop();
    exchange_.reset();
    FileExport::cancel();
}

void VideoExport::ask(const std::string& path, Delegate<void()> onReply)
{
    exchange_ = std::make_shared<tervane::HttpExchange>(context()->reactor(), createRequest(path));
    exchange_->start(onReply);
}

template <typename Content>
std::optional<Content> VideoExport::readReply(const char* stage)
{
    const auto exchange = std::exchange(exchange_, nullptr);
    if (checkResponse(stage, exchange->response().get(), exchange->error()))
        return std::nullopt;
    std::string body;
    appendBufferChain(exchange->body(), body);
    if (Reply<Content> reply; fromJson(body, reply))
        return reply.content;
    checkResponse(stage, nullptr, WebClientError::BadFormat);
    return std::nullopt;
}

std::string VideoExport::jobPath(const char* resource) const
{
    return "clipexport/" + std::to_string(exportId_) + "/" + resource;
}

void VideoExport::onStartExportReply()
{
    if (const auto exportId = readReply<std::int32_t>("Start Export")) {
        exportId_ = *exportId;
        checkStatusLater();
    }
}

void VideoExport::checkStatusLater()
{
    pollTimer_.start(kPollInterval, makeDelegate<&VideoExport::checkStatus>(this));
}

void VideoExport::checkStatus()
{
    ask(jobPath("status"), makeDelegate<&VideoExport::onCheckStatusReply>(this));
}

void VideoExport::onCheckStatusReply()
{
    const auto status = readReply<ExportStatus>("Check Status");
    if (!status)
        return;
    if (*status == ExportStatus::Complete) {
        startDownload();
    } else if (*status == ExportStatus::Error) {
        CORVA_LOG(logger, Notice, "Server reported error status");
        finish(CORVA_ERR_EXPORT_FAILED);
    } else {
        checkStatusLater();
    }
}

void VideoExport::startDownload()
{
    download("Download Export", jobPath("download"));
}

} // namespace tervane::corvaapi
