#pragma once

#include "corvaapi/handle_object.h"
#include "tvcore/web/web_client_request.h"

#include <memory>
#include <string>

namespace tervane::corvaapi {

class DvrConnection;

/// What stills and clips have in common: a file is downloaded from the recorder and handed to the host buffer by
/// buffer, uncopied, and then the host gets one final call. Used under the loop's lock.
///
/// The host may cancel from inside its callback, which takes away the registry's reference, so whatever calls the host
/// holds one of its own.
class FileExport : public HandleObject, public std::enable_shared_from_this<FileExport> {
public:
    virtual ~FileExport();

    /// Ends all requests. The host is not called again.
    virtual void cancel();

protected:
    /// Throws `std::invalid_argument` without a callback.
    FileExport(std::shared_ptr<DvrConnection> connection, CorvaExportCallback callback, void* user);

    /// The two path segments that name a recording, with a "/" after each. Throws CORVA_ERR_INVALID_ARGUMENT for an
    /// unusable camera id and for the stream types that are only played.
    static std::string recordingPath(const char* cameraId, CorvaStreamType type);

    std::shared_ptr<WebClientRequest> createRequest(const std::string& path) const;

    /// `stage` is a constant text for the log.
    void download(const char* stage, const std::string& path);

    /// Returns true when the request has failed, and the export has therefore been finished.
    bool checkResponse(const char* stage, const WebClientResponse* response, WebClientError error);

    /// Makes the final call, unless the export has ended already. The export may be gone when this returns.
    virtual void finish(CorvaResult result);

private:
    void onWebResponse(std::shared_ptr<WebClientResponse> response);
    void onWebData();
    void onWebDataEnd(WebClientError error);
    void onWebError(WebClientError error);

    const std::shared_ptr<DvrConnection> connection_;
    const CorvaExportCallback callback_;
    void* const user_;
    const char* downloadStage_ = "";
    const std::shared_ptr<DataSinkImpl<BufferChainPtr>> sink_;
    std::shared_ptr<WebClientRequest> request_;
    std::shared_ptr<WebClientResponse> response_;
    /// Finished or cancelled, so the user pointer may have been freed.
    bool ended_ = false;
};

} // namespace tervane::corvaapi
