#include "corvaapi/dvr/camera_info.h"

#include "tvcore/core/buffers/block_arena.h"

#include <cstdlib>
#include <memory>
#include <new>

namespace tervane::corvaapi {

namespace {

// The arena that owns the texts and the stream arrays stands right in front of the records, so the host's one pointer
// leads to both.
struct BlockDeleter {
    void operator()(BlockArena* arena) const
    {
        arena->~BlockArena();
        std::free(arena);
    }
};

const char* copyText(BlockArena& arena, const std::string& text)
{
    auto* copy = static_cast<char*>(arena.allocate(text.size() + 1));
    text.copy(copy, text.size());
    return copy;
}

const CorvaCameraStream* copyStreams(BlockArena& arena, const std::vector<CameraStreamDef>& streams)
{
    auto* entries = static_cast<CorvaCameraStream*>(arena.allocate(streams.size() * sizeof(CorvaCameraStream)));
    for (std::size_t i = 0; i < streams.size(); ++i) {
        entries[i].logicalName = copyText(arena, streams[i].logicalName);
        entries[i].streamUrl = copyText(arena, streams[i].streamUrl);
    }
    return entries;
}

void fillRecord(BlockArena& arena, const CameraDef& camera, CorvaCameraInfo& record)
{
    record.id = copyText(arena, camera.id);
    record.name = copyText(arena, camera.name);
    record.ipAddress = copyText(arena, camera.ipAddress);
    record.integrationId = camera.integrationId;
    record.manufacturer = copyText(arena, camera.manufacturer);
    record.model = copyText(arena, camera.model);
    record.audio = camera.audio;
    record.ptzEnabled = camera.ptzEnabled;
    record.afzEnabled = camera.afzEnabled;
    record.focusEnabled = camera.focusEnabled;
    record.hiddenEnabled = camera.hiddenEnabled;
    record.motionDetection = camera.motionDetection;
    record.status = copyText(arena, camera.status);
    record.protocol = copyText(arena, camera.protocol);
    record.accessUrl = copyText(arena, camera.accessUrl);
    record.streams = copyStreams(arena, camera.namedCameraStreams);
    record.streamCount = static_cast<std::int32_t>(camera.namedCameraStreams.size());
}

} // namespace

CorvaCameraInfo* copyCameraInfo(const std::vector<CameraDef>& cameras)
{
    if (cameras.empty())
        return nullptr;
    void* memory = std::calloc(1, sizeof(BlockArena) + cameras.size() * sizeof(CorvaCameraInfo));
    if (!memory)
        throw std::bad_alloc();
    std::unique_ptr<BlockArena, BlockDeleter> arena(new (memory) BlockArena);
    auto* records = reinterpret_cast<CorvaCameraInfo*>(arena.get() + 1);
    for (std::size_t i = 0; i < cameras.size(); ++i)
        fillRecord(*arena, cameras[i], records[i]);
    return reinterpret_cast<CorvaCameraInfo*>(arena.release() + 1);
}

void freeCameraInfo(CorvaCameraInfo* records)
{
    BlockDeleter()(reinterpret_cast<BlockArena*>(records) - 1);
}

} // namespace tervane::corvaapi
