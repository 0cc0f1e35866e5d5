#include "corvaapi/export/image_export.h"

#include "corvaapi/corva_context.h"
#include "corvaapi/handle_registry.h"
#include "tvcore/core/reactor.h"

namespace tervane::corvaapi {

void ImageExport::start(const char* cameraId, CorvaStreamType type, CorvaTime time, int width, int height)
{
    download("Download Export Image", "cameras/" + recordingPath(cameraId, type) + std::to_string(time) + "/" +
                                          std::to_string(width) + "/" + std::to_string(height) + "/frame");
}

void ImageExport::finish(CorvaResult result)
{
    delayRelease(*context()->reactor(), HandleRegistry::erase<ImageExport>(handle()));
    FileExport::finish(result);
}

} // namespace tervane::corvaapi
