#include "corvaapi/dvr/dvr_connection.h"

#include "corvaapi/corva_context.h"
#include "corvaapi/dvr/control_ptz_op.h"
#include "corvaapi/dvr/get_system_time_op.h"
#include "corvaapi/dvr/update_dvr_info_op.h"
#include "corvaapi/result.h"
#include "tvcore/cloud/http_stream_token_requester.h"
#include "tvcore/web/web_service_client.h"
#include "tvcore/zel/zel_stream_retriever.h"

#include <algorithm>
#include <array>

namespace tervane::corvaapi {

namespace {

using Preference = std::array<const char*, 3>;

CameraStreamDef firstOffered(const CameraDef& camera, const Preference& logicalNames)
{
    for (const char* name : logicalNames) {
        if (const CameraStreamDef* stream = camera.findStream(name))
            return *stream;
    }
    throw CorvaException(CORVA_ERR_NO_SUCH_STREAM);
}

} // namespace

std::shared_ptr<StreamRetriever> DvrConnection::createStreamRetriever(const std::string& cameraId,
                                                                      const std::string& streamName,
                                                                      const std::string& streamUrl)
{
    const auto reactor = context()->reactor();
    auto retriever =
        std::make_shared<ZelStreamRetriever>(reactor, createConnectClient(), cameraId, streamName, streamUrl);
    retriever->setTokenRequester(std::make_shared<HttpStreamTokenRequester>(reactor, apiClient(), cameraId));
    return retriever;
}

std::shared_ptr<WebClientRequest> DvrConnection::createRequest(StringSection method, StringSection path)
{
    const auto client = apiClient();
    return client->createRequest(method, joinUnlessAbsolute(client->getApiPath() + "/", path, '/'));
}

void DvrConnection::updateCameras(std::vector<CameraDef> cameras)
{
    std::erase_if(cameras, [](const CameraDef& camera) { return camera.state != CameraDef::kInService; });
    cameras_ = std::move(cameras);
}

const CameraDef* DvrConnection::findCamera(std::string_view cameraId) const
{
    const auto camera = std::ranges::find(cameras_, cameraId, &CameraDef::id);
    return camera == cameras_.end() ? nullptr : &*camera;
}

CameraStreamDef DvrConnection::selectStream(std::string_view cameraId, CorvaStreamType type) const
{
    const CameraDef* camera = findCamera(cameraId);
    if (!camera)
        throw CorvaException(CORVA_ERR_UNKNOWN_CAMERA);
    switch (type) {
    case CORVA_STREAM_HIGH: return firstOffered(*camera, {"high", "medium", "low"});
    case CORVA_STREAM_MEDIUM: return firstOffered(*camera, {"medium", "high", "low"});
    case CORVA_STREAM_LOW: return firstOffered(*camera, {"low", "medium", "high"});
    case CORVA_STREAM_EVENT: return {"event,default", ""};
    case CORVA_STREAM_DEFAULT: return {"default", ""};
    default: throw CorvaException(CORVA_ERR_INVALID_ARGUMENT);
    }
}

std::shared_ptr<AsyncOperation> DvrConnection::startRefresh(CorvaOpCallback callback, void* user)
{
    auto operation = std::make_shared<UpdateDvrInfoOp>(shared_from_this());
    operation->start([callback, user](CorvaResult result) {
        if (callback)
            callback(user, result);
    });
    return operation;
}

std::shared_ptr<AsyncOperation> DvrConnection::startGetSystemTime(CorvaSystemTimeCallback callback, void* user)
{
    auto operation = std::make_shared<GetSystemTimeOp>(shared_from_this(), callback, user);
    operation->start();
    return operation;
}

std::shared_ptr<AsyncOperation> DvrConnection::startPanTilt(const char* cameraId, double pan, double tilt,
                                                            CorvaOpCallback callback, void* user)
{
    auto operation = std::make_shared<ControlPtzOp>(shared_from_this(), callback, user);
    operation->panTilt(cameraId, pan, tilt);
    return operation;
}

std::shared_ptr<AsyncOperation> DvrConnection::startZoom(const char* cameraId, double zoom, CorvaOpCallback callback,
                                                         void* user)
{
    auto operation = std::make_shared<ControlPtzOp>(shared_from_this(), callback, user);
    operation->zoom(cameraId, zoom);
    return operation;
}

} // namespace tervane::corvaapi
