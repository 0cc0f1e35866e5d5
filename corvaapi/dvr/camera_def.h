#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tervane {

class JsonValue;

namespace corvaapi {

struct CameraStreamDef {
    std::string logicalName;
    std::string streamUrl;
};

/// One camera, as its recorder describes it.
struct CameraDef {
    static constexpr const char* kInService = "InService";

    std::string id;
    std::string name;
    std::string ipAddress;
    std::int32_t integrationId = 0;
    std::string manufacturer;
    std::string model;
    std::string state = kInService;
    std::vector<CameraStreamDef> namedCameraStreams;
    bool audio = false;
    std::string accessUrl;
    bool ptzEnabled = false;
    bool afzEnabled = false;
    bool focusEnabled = false;
    bool hiddenEnabled = false;
    bool motionDetection = false;
    std::string protocol;
    std::string status;

    /// Null when the camera has no such stream.
    const CameraStreamDef* findStream(std::string_view logicalName) const;
};

/// A recorder's cameras. One that cannot be read is logged and left out, so that it does not cost the host the others.
struct CameraList {
    std::vector<CameraDef> cameras;
};

void readJson(JsonValue json, CameraStreamDef& stream);
void readJson(JsonValue json, CameraDef& camera);
void readJson(JsonValue json, CameraList& list);

/// The host's camera id as a segment of a request path. Throws CORVA_ERR_INVALID_ARGUMENT for NULL and for an id that
/// would name another path.
std::string cameraPathSegment(const char* cameraId);

} // namespace corvaapi
} // namespace tervane
