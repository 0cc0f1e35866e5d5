#pragma once

#include "corvaapi/export/file_export.h"

namespace tervane::corvaapi {

/// Fetches the picture of one moment. The host never destroys it, so it leaves the registry with its final call.
class ImageExport final : public FileExport {
public:
    ImageExport(std::shared_ptr<DvrConnection> connection, CorvaExportCallback callback, void* user)
        : FileExport(std::move(connection), callback, user)
    {}

    void start(const char* cameraId, CorvaStreamType type, CorvaTime time, int width, int height);

private:
    void finish(CorvaResult result) override;
};

} // namespace tervane::corvaapi
