#include "corvaapi/dvr/camera_def.h"

#include "corvaapi/result.h"
#include "tvcore/core/json/json_mapping.h"
#include "tvcore/web/path_segment.h"

#include <algorithm>

namespace tervane::corvaapi {

const CameraStreamDef* CameraDef::findStream(std::string_view logicalName) const
{
    const auto stream = std::ranges::find(namedCameraStreams, logicalName, &CameraStreamDef::logicalName);
    return stream == namedCameraStreams.end() ? nullptr : &*stream;
}

void readJson(JsonValue json, CameraStreamDef& stream)
{
    json.required("logicalName", stream.logicalName);
    json.required("streamUrl", stream.streamUrl);
}

void readJson(JsonValue json, CameraDef& camera)
{
    json.required("id", camera.id);
    json.required("name", camera.name);
    json.required("ipAddress", camera.ipAddress);
    json.optional("integrationId", camera.integrationId);
    json.optional("manufacturer", camera.manufacturer);
    json.optional("model", camera.model);
    json.optional("state", camera.state);
    json.optional("namedCameraStreams", camera.namedCameraStreams);
    json.optional("audio", camera.audio);
    json.optional("accessUrl", camera.accessUrl);
    json.optional("ptzEnabled", camera.ptzEnabled);
    json.optional("afzEnabled", camera.afzEnabled);
    json.optional("focusEnabled", camera.focusEnabled);
    json.optional("hiddenEnabled", camera.hiddenEnabled);
    json.optional("motionDetection", camera.motionDetection);
    json.optional("protocol", camera.protocol);
    json.optional("status", camera.status);
}

void readJson(JsonValue json, CameraList& list)
{
    const std::size_t count = json.arraySize();
    for (std::size_t i = 0; i < count; ++i) {
        if (CameraDef camera; mapJsonObject(json.element(i), camera))
            list.cameras.push_back(std::move(camera));
    }
}

std::string cameraPathSegment(const char* cameraId)
{
    requireArgument(cameraId && !namesAnotherPath(cameraId));
    return encodePathSegment(cameraId);
}

} // namespace tervane::corvaapi
