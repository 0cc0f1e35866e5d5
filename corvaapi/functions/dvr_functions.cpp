#include "corvaapi/dvr/async_operation.h"
#include "corvaapi/dvr/camera_info.h"
#include "corvaapi/dvr/dvr_address.h"
#include "corvaapi/dvr/dvr_connection.h"
#include "corvaapi/functions/guard.h"
#include "tvcore/core/time_zone.h"
#include "tvcore/web/auth/credentials.h"

using namespace tervane;
using namespace tervane::corvaapi;

namespace {

/// Files the operation that `start(connection)` returns. Its callback cannot come before its handle has been written,
/// because the loop has to wait for the lock.
template <typename Start>
CorvaResult startOperation(const char* name, CorvaHandle dvr, CorvaHandle* outOp, Start start)
{
    return withLocked<DvrConnection>(name, dvr, [&](DvrConnection& connection) {
        requireArgument(outOp);
        *outOp = connection.context()->fileOperation(start(connection));
    });
}

} // namespace

CorvaResult corvaStartConnectDvr(CorvaHandle context, const char* host, const char* userName, const char* password,
                                 int streamPort, int apiPort, CorvaConnectCallback callback, void* user,
                                 CorvaHandle* outOp)
{
    return withLocked<CorvaContext>(__func__, context, [&](CorvaContext& c) {
        requireArgument(host && userName && password && outOp);
        const DvrAddress address{host, streamPort, apiPort};
        requireArgument(address.isValid());
        *outOp = c.fileOperation(c.startConnectDvr(address, {userName, password}, callback, user));
    });
}

CorvaResult corvaDestroyDvrConnection(CorvaHandle dvr)
{
    return destroyLocked<DvrConnection>(__func__, dvr);
}

CorvaResult corvaRefreshDvrInfo(CorvaHandle dvr, CorvaOpCallback callback, void* user, CorvaHandle* outOp)
{
    return startOperation(__func__, dvr, outOp, [&](DvrConnection& c) { return c.startRefresh(callback, user); });
}

CorvaResult corvaGetSystemTime(CorvaHandle dvr, CorvaSystemTimeCallback callback, void* user, CorvaHandle* outOp)
{
    return startOperation(__func__, dvr, outOp, [&](DvrConnection& c) { return c.startGetSystemTime(callback, user); });
}

CorvaResult corvaPanTilt(CorvaHandle dvr, const char* cameraId, double pan, double tilt, CorvaOpCallback callback,
                         void* user, CorvaHandle* outOp)
{
    return startOperation(__func__, dvr, outOp,
                          [&](DvrConnection& c) { return c.startPanTilt(cameraId, pan, tilt, callback, user); });
}

CorvaResult corvaZoom(CorvaHandle dvr, const char* cameraId, double zoom, CorvaOpCallback callback, void* user,
                      CorvaHandle* outOp)
{
    return startOperation(__func__, dvr, outOp,
                          [&](DvrConnection& c) { return c.startZoom(cameraId, zoom, callback, user); });
}

CorvaResult corvaCancelOp(CorvaHandle op)
{
    const CorvaResult result = withLocked<AsyncOperation>(__func__, op, [](AsyncOperation& o) { o.cancel(); });
    // An operation leaves the registry when it ends, which the host cannot know in time.
    const bool hasEnded = result == CORVA_ERR_INVALID_HANDLE && HandleRegistry::wasIssued<AsyncOperation>(op);
    return hasEnded ? CORVA_OK : result;
}

CorvaResult corvaGetCameraInfo(CorvaHandle dvr, CorvaCameraInfo** outArray, int* outCount)
{
    return withLocked<DvrConnection>(__func__, dvr, [&](DvrConnection& c) {
        requireArgument(outArray && outCount);
        *outArray = copyCameraInfo(c.cameras());
        *outCount = static_cast<int>(c.cameras().size());
    });
}

CorvaResult corvaFreeCameraInfo(CorvaCameraInfo* array)
{
    return guarded(__func__, [&] {
        requireArgument(array);
        freeCameraInfo(array);
    });
}

CorvaResult corvaConvertToDvrTime(CorvaHandle dvr, CorvaTime utc, CorvaTime* outLocal)
{
    return withLocked<DvrConnection>(__func__, dvr, [&](DvrConnection& c) {
        requireArgument(outLocal);
        *outLocal = c.timeZone()->utcOffsetAt(Time(utc)).local().count();
    });
}

CorvaResult corvaConvertToUtcTime(CorvaHandle dvr, CorvaTime local, CorvaTime* outUtc)
{
    return withLocked<DvrConnection>(__func__, dvr, [&](DvrConnection& c) {
        requireArgument(local != 0 && outUtc);
        *outUtc = c.timeZone()->toUtc(Time(local)).count();
    });
}
