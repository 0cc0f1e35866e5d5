#include "corvaapi/export/file_export.h"

#include "corvaapi/corva_context.h"
#include "corvaapi/dvr/dvr_connection.h"
#include "corvaapi/result.h"
#include "tvcore/core/log.h"
#include "tvcore/web/message/http_status.h"

#include <stdexcept>
#include <utility>

namespace tervane::corvaapi {

namespace {

const Logger logger = getLogger("export");

} // namespace

FileExport::FileExport(std::shared_ptr<DvrConnection> connection, CorvaExportCallback callback, void* user)
    : HandleObject(connection->context()), connection_(std::move(connection)), callback_(callback), user_(user),
      sink_(std::make_shared<DataSinkImpl<BufferChainPtr>>(makeDelegate<&FileExport::onWebData>(this)))
{
    if (!callback)
        throw std::invalid_argument("Callback may not be null");
}

FileExport::~FileExport()
{
    FileExport::cancel();
}

void FileExport::cancel()
{
    ended_ = true;
    response_.reset();
    if (const auto request = std::exchange(request_, nullptr))
        request->cancel();
}

std::string FileExport::recordingPath(const char* cameraId, CorvaStreamType type)
{
    requireArgument(type == CORVA_STREAM_EVENT || type == CORVA_STREAM_DEFAULT);
    return cameraPathSegment(cameraId) + (type == CORVA_STREAM_EVENT ? "/event%2Cdefault/" : "/default/");
}

std::shared_ptr<WebClientRequest> FileExport::createRequest(const std::string& path) const
{
    return connection_->createRequest("GET", path);
}

void FileExport::download(const char* stage, const std::string& path)
{
    downloadStage_ = stage;
    request_ = createRequest(path);
    request_->setResponseHandler(makeDelegate<&FileExport::onWebResponse>(this));
    request_->setCompletionHandler(makeDelegate<&FileExport::onWebError>(this));
    request_->send(nullptr, 0);
}

bool FileExport::checkResponse(const char* stage, const WebClientResponse* response, WebClientError error)
{
    if (!response || error != WebClientError::NoError) {
        CORVA_LOG(logger, Notice, "%s request failed: %s", stage, error);
        finish(webErrorToResult(error));
        return true;
    }
    const MessageHeaders& headers = response->headers();
    if (!isSuccessStatus(headers.status())) {
        CORVA_LOG(logger, Notice, "%s request got bad response: %u %s", stage, headers.status(), headers.reason());
        finish(httpStatusToResult(headers.status()));
        return true;
    }
    return false;
}

void FileExport::finish(CorvaResult result)
{
    if (ended_)
        return;
    const auto self = shared_from_this();
    cancel();
    callback_(user_, result, 1, nullptr, 0);
}

void FileExport::onWebResponse(std::shared_ptr<WebClientResponse> response)
{
    if (checkResponse(downloadStage_, response.get(), WebClientError::NoError))
        return;
    response_ = std::move(response);
    response_->setCompletionHandler(makeDelegate<&FileExport::onWebDataEnd>(this));
    connectSourceToSink(response_->getBodySource(), sink_, context()->reactor());
}

void FileExport::onWebData()
{
    if (!sink_->hasElement())
        return;
    const auto self = shared_from_this();
    const BufferChainPtr piece = sink_->take();
    for (const BufferSegment& segment : *piece) {
        if (ended_)
            return;
        callback_(user_, CORVA_OK, 0, segment.data(), static_cast<unsigned>(segment.length()));
    }
}

void FileExport::onWebDataEnd(WebClientError error)
{
    if (error == WebClientError::NoError)
        finish(CORVA_OK);
    else
        onWebError(error);
}

void FileExport::onWebError(WebClientError error)
{
    checkResponse(downloadStage_, nullptr, error);
}

} // namespace tervane::corvaapi
