#include "corvaapi/dvr/dvr_connection.h"
#include "corvaapi/functions/guard.h"
#include "corvaapi/playback/corva_player.h"
#include "corvaapi/playback/corva_stream.h"

#include <cmath>

using namespace tervane;
using namespace tervane::corvaapi;

CorvaResult corvaCreateStream(CorvaHandle dvr, const char* cameraId, CorvaStreamType streamType, CorvaHandle* outStream)
{
    return withLocked<DvrConnection>(__func__, dvr, [&](DvrConnection& connection) {
        requireArgument(outStream);
        *outStream = HandleRegistry::insert<CorvaStream>(
            std::make_shared<CorvaStream>(connection.shared_from_this(), cameraId, streamType));
    });
}

CorvaResult corvaDestroyStream(CorvaHandle stream)
{
    return destroyLocked<CorvaStream>(__func__, stream);
}

CorvaResult corvaEnableAudio(CorvaHandle stream, int enable)
{
    return withLocked<CorvaStream>(__func__, stream, [&](CorvaStream& s) { s.enableAudio(enable != 0); });
}

CorvaResult corvaEnableUserRendering(CorvaHandle stream)
{
    return withLocked<CorvaStream>(__func__, stream, [](CorvaStream& s) { s.enableUserRendering(); });
}

CorvaResult corvaDisableUserRendering(CorvaHandle stream)
{
    return withLocked<CorvaStream>(__func__, stream, [](CorvaStream& s) { s.disableUserRendering(); });
}

CorvaResult corvaGetCurrentFrame(CorvaHandle stream, int newFrameOnly, CorvaFrameFormat frameFormat,
                                 CorvaFrameInfo* outInfo, void* buffer, int bufferSize, int* outRequiredSize)
{
    return withLocked<CorvaStream>(__func__, stream, [&](CorvaStream& s) {
        return s.getCurrentFrame(newFrameOnly != 0, frameFormat, outInfo, buffer, bufferSize, outRequiredSize);
    });
}

CorvaResult corvaCreatePlayer(CorvaHandle context, CorvaHandle* outPlayer)
{
    return withLocked<CorvaContext>(__func__, context, [&](CorvaContext& c) {
        requireArgument(outPlayer);
        *outPlayer = HandleRegistry::insert<CorvaPlayer>(std::make_shared<CorvaPlayer>(c.shared_from_this()));
    });
}

CorvaResult corvaDestroyPlayer(CorvaHandle player)
{
    return destroyLocked<CorvaPlayer>(__func__, player);
}

CorvaResult corvaAddStream(CorvaHandle player, CorvaHandle stream)
{
    return withLocked<CorvaPlayer>(__func__, player, [&](CorvaPlayer& p) {
        const auto s = lookupBeside<CorvaStream>(p, stream);
        requireArgument(s != nullptr);
        p.addStream(*s);
    });
}

CorvaResult corvaRemoveStream(CorvaHandle player, CorvaHandle stream)
{
    return withLocked<CorvaPlayer>(__func__, player, [&](CorvaPlayer& p) {
        if (const auto s = lookupBeside<CorvaStream>(p, stream))
            p.removeStream(*s);
    });
}

CorvaResult corvaStartLive(CorvaHandle player)
{
    return withLocked<CorvaPlayer>(__func__, player, [](CorvaPlayer& p) { p.startLive(); });
}

CorvaResult corvaStartRecorded(CorvaHandle player, CorvaTime start)
{
    return withLocked<CorvaPlayer>(__func__, player, [&](CorvaPlayer& p) {
        requireArgument(start != 0);
        p.startRecorded(Time(start));
    });
}

CorvaResult corvaPause(CorvaHandle player)
{
    return withLocked<CorvaPlayer>(__func__, player, [](CorvaPlayer& p) { p.pause(); });
}

CorvaResult corvaResume(CorvaHandle player)
{
    return withLocked<CorvaPlayer>(__func__, player, [](CorvaPlayer& p) { p.resume(); });
}

CorvaResult corvaSetSpeed(CorvaHandle player, double speed)
{
    return withLocked<CorvaPlayer>(__func__, player, [&](CorvaPlayer& p) {
        requireArgument(std::isfinite(speed));
        p.setSpeed(speed);
    });
}

CorvaResult corvaGetSpeed(CorvaHandle player, double* outSpeed)
{
    return withLocked<CorvaPlayer>(__func__, player, [&](CorvaPlayer& p) {
        requireArgument(outSpeed);
        *outSpeed = p.speed();
    });
}

CorvaResult corvaGetPlaybackTime(CorvaHandle player, CorvaTime* outTime)
{
    return withLocked<CorvaPlayer>(__func__, player, [&](CorvaPlayer& p) {
        requireArgument(outTime);
        *outTime = p.playbackTime().count();
    });
}
