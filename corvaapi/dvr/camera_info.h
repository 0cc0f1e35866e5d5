#pragma once

#include "corvaapi/dvr/camera_def.h"
#include "corvaapi/include/corvaapi.h"

#include <vector>

namespace tervane::corvaapi {

/// The host's own copy of the cameras, which depends on nothing else; null when there are none.
CorvaCameraInfo* copyCameraInfo(const std::vector<CameraDef>& cameras);

/// Frees what copyCameraInfo has returned, with all that it points to.
void freeCameraInfo(CorvaCameraInfo* records);

} // namespace tervane::corvaapi
