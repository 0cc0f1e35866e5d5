#include "corvaapi/dvr/dvr_connection.h"
#include "corvaapi/export/image_export.h"
#include "corvaapi/export/video_export.h"
#include "corvaapi/functions/guard.h"

#include <utility>

using namespace tervane;
using namespace tervane::corvaapi;

// An export is filed after its start, so that a start that fails leaves nothing behind. Its first callback still comes
// after its handle has been written, because the loop has to wait for the lock.

CorvaResult corvaStartExport(CorvaHandle dvr, const char* cameraId, CorvaStreamType streamType, CorvaTime start,
                             uint64_t duration, const CorvaExportOptions* options, CorvaExportCallback callback,
                             void* user, CorvaHandle* outExport)
{
    return withLocked<DvrConnection>(__func__, dvr, [&](DvrConnection& connection) {
        requireArgument(callback && outExport && std::in_range<std::int64_t>(duration));
        const auto clip = std::make_shared<VideoExport>(connection.shared_from_this(), callback, user);
        clip->start(cameraId, streamType, start, Duration::microseconds(static_cast<std::int64_t>(duration)), options);
        *outExport = HandleRegistry::insert<VideoExport>(clip);
    });
}

CorvaResult corvaCancelExport(CorvaHandle clipExport)
{
    return withLocked<VideoExport>(__func__, clipExport, [&](VideoExport& clip) {
        HandleRegistry::erase<VideoExport>(clipExport);
        clip.cancel();
    });
}

CorvaResult corvaExportImage(CorvaHandle dvr, const char* cameraId, CorvaStreamType streamType, CorvaTime time,
                             int width, int height, CorvaExportCallback callback, void* user, CorvaHandle* outExport)
{
    return withLocked<DvrConnection>(__func__, dvr, [&](DvrConnection& connection) {
        requireArgument(callback && outExport);
        auto image = std::make_shared<ImageExport>(connection.shared_from_this(), callback, user);
        image->start(cameraId, streamType, time, width, height);
        *outExport = connection.context()->fileImageExport(std::move(image));
    });
}
