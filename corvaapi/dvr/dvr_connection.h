#pragma once

#include "corvaapi/dvr/camera_def.h"
#include "corvaapi/handle_object.h"
#include "tvcore/core/string_section.h"

#include <memory>
#include <string>
#include <vector>

namespace tervane {

class StreamRetriever;
class TimeZone;
class WebClientRequest;
class WebServiceClient;
class ZelConnectClient;

namespace corvaapi {

class AsyncOperation;

/// One recorder, however it is reached: its cameras and time zone, and the way to its web API and its streams. Used
/// under the loop's lock.
class DvrConnection : public HandleObject, public std::enable_shared_from_this<DvrConnection> {
public:
    virtual ~DvrConnection() = default;

    std::shared_ptr<StreamRetriever> createStreamRetriever(const std::string& cameraId, const std::string& streamName,
                                                           const std::string& streamUrl);

    /// A request, not yet started, for a path below the API's prefix, such as "cameras".
    std::shared_ptr<WebClientRequest> createRequest(StringSection method, StringSection path);

    /// The cameras that are in service.
    const std::vector<CameraDef>& cameras() const { return cameras_; }
    void updateCameras(std::vector<CameraDef> cameras);
    /// Null for an unknown camera.
    const CameraDef* findCamera(std::string_view cameraId) const;
    /// Throws the CorvaException for an unknown camera, an unknown type, or a camera without such a stream.
    CameraStreamDef selectStream(std::string_view cameraId, CorvaStreamType type) const;

    /// Never empty once the connection has a handle.
    const std::shared_ptr<TimeZone>& timeZone() const { return timeZone_; }
    void setTimeZone(std::shared_ptr<TimeZone> timeZone) { timeZone_ = std::move(timeZone); }

    // The recorder, not the camera list, judges the camera ids of these.
    std::shared_ptr<AsyncOperation> startRefresh(CorvaOpCallback callback, void* user);
    std::shared_ptr<AsyncOperation> startGetSystemTime(CorvaSystemTimeCallback callback, void* user);
    std::shared_ptr<AsyncOperation> startPanTilt(const char* cameraId, double pan, double tilt,
                                                 CorvaOpCallback callback, void* user);
    std::shared_ptr<AsyncOperation> startZoom(const char* cameraId, double zoom, CorvaOpCallback callback, void* user);

protected:
    using HandleObject::HandleObject;

    /// The recorder's web API, whose path prefix it knows.
    virtual std::shared_ptr<WebServiceClient> apiClient() const = 0;

    /// How one more stream reaches the recorder's streaming service.
    virtual std::shared_ptr<ZelConnectClient> createConnectClient() = 0;

private:
    std::vector<CameraDef> cameras_;
    std::shared_ptr<TimeZone> timeZone_;
};

} // namespace corvaapi
} // namespace tervane
