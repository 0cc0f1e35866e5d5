/*
 * Checks how the C interface turns down bad input. createAll makes one object of each kind in a
 * Host, and expectAllUnknown passes stale, zero and very large handles to the functions that take
 * them. A second test keeps the handles good, spoils the other arguments, and then counts the
 * simulator's requests to see that nothing was started. The last test provokes an unexpected
 * exception again and again, and follows through the captured log how the level set for a tag lets
 * its line through or holds it back.
 */
#include "tests/system/host.h"

#include <gtest/gtest.h>

#include <limits>

namespace tervane::test {
namespace {

// One handle of each kind. Outside Windows createAll makes no surface and no pane, so those two
// stay 0 there, which has to be refused as well.
struct Handles {
    CorvaHandle context = 0, session = 0, dvr = 0, player = 0, stream = 0, clip = 0, surface = 0, pane = 0;
};

// Stands in where an export needs a callback, so that a missing one is not what gets the call
// refused.
void ignorePiece(void*, CorvaResult, int, const void*, unsigned) {}

// As a macro it makes a failure show the text of the call and the line it stands on, which a
// function would hide.
#define EXPECT_BAD_HANDLE(call) EXPECT_EQ(call, CORVA_ERR_INVALID_HANDLE)
#define EXPECT_BAD_ARGUMENT(call) EXPECT_EQ(call, CORVA_ERR_INVALID_ARGUMENT)

/// The other arguments are bad too, since the handle is checked first.
void expectAllUnknown(const Handles& bad, const Handles& good)
{
    EXPECT_BAD_HANDLE(corvaRun(bad.context));
    EXPECT_BAD_HANDLE(corvaStop(bad.context));
    // This one returns no result, so the line can only show that an unknown context is survived.
    corvaDestroyContext(bad.context);
    EXPECT_BAD_HANDLE(corvaStartConnectDvr(bad.context, nullptr, nullptr, nullptr, 0, 0, nullptr, nullptr, nullptr));
    EXPECT_BAD_HANDLE(corvaCreatePlayer(bad.context, nullptr));
    EXPECT_BAD_HANDLE(corvaCreateCloudSession(bad.context, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr));
    EXPECT_BAD_HANDLE(corvaCreateRenderSurface(bad.context, nullptr, 0, 0, nullptr));

    EXPECT_BAD_HANDLE(corvaDestroyCloudSession(bad.session));
    EXPECT_BAD_HANDLE(corvaStartConnectCloudDvr(bad.session, nullptr, nullptr, nullptr, nullptr, nullptr));

    EXPECT_BAD_HANDLE(corvaDestroyDvrConnection(bad.dvr));
    EXPECT_BAD_HANDLE(corvaRefreshDvrInfo(bad.dvr, nullptr, nullptr, nullptr));
    EXPECT_BAD_HANDLE(corvaGetSystemTime(bad.dvr, nullptr, nullptr, nullptr));
    EXPECT_BAD_HANDLE(corvaPanTilt(bad.dvr, nullptr, 0, 0, nullptr, nullptr, nullptr));
    EXPECT_BAD_HANDLE(corvaZoom(bad.dvr, nullptr, 0, nullptr, nullptr, nullptr));
    EXPECT_BAD_HANDLE(corvaGetCameraInfo(bad.dvr, nullptr, nullptr));
    EXPECT_BAD_HANDLE(corvaConvertToDvrTime(bad.dvr, 0, nullptr));
    EXPECT_BAD_HANDLE(corvaConvertToUtcTime(bad.dvr, 0, nullptr));
    EXPECT_BAD_HANDLE(corvaCreateStream(bad.dvr, nullptr, 9, nullptr));
    EXPECT_BAD_HANDLE(corvaStartExport(bad.dvr, nullptr, 9, 0, 0, nullptr, nullptr, nullptr, nullptr));
    EXPECT_BAD_HANDLE(corvaExportImage(bad.dvr, nullptr, 9, 0, 0, 0, nullptr, nullptr, nullptr));
    EXPECT_BAD_HANDLE(corvaCancelExport(bad.clip));

    for (const auto function : {corvaDestroyPlayer, corvaStartLive, corvaPause, corvaResume})
        EXPECT_BAD_HANDLE(function(bad.player));
    for (const auto function : {corvaAddStream, corvaRemoveStream}) {
        // One bad handle goes with one good one, in both positions, so the refusal must come from
        // the bad one, whichever is looked up first.
        EXPECT_BAD_HANDLE(function(bad.player, good.stream));
        EXPECT_BAD_HANDLE(function(good.player, bad.stream));
    }
    EXPECT_BAD_HANDLE(corvaStartRecorded(bad.player, 0));
    EXPECT_BAD_HANDLE(corvaSetSpeed(bad.player, std::numeric_limits<double>::infinity()));
    EXPECT_BAD_HANDLE(corvaGetSpeed(bad.player, nullptr));
    EXPECT_BAD_HANDLE(corvaGetPlaybackTime(bad.player, nullptr));

    for (const auto function : {corvaDestroyStream, corvaEnableUserRendering, corvaDisableUserRendering})
        EXPECT_BAD_HANDLE(function(bad.stream));
    EXPECT_BAD_HANDLE(corvaEnableAudio(bad.stream, 1));
    EXPECT_BAD_HANDLE(corvaGetCurrentFrame(bad.stream, 0, 9, nullptr, nullptr, 0, nullptr));

    for (const auto function :
         {corvaDestroyRenderSurface, corvaDrawRenderSurface, corvaLockRenderSurface, corvaUnlockRenderSurface})
        EXPECT_BAD_HANDLE(function(bad.surface));
    EXPECT_BAD_HANDLE(corvaResizeRenderSurface(bad.surface, -1, -1));
    EXPECT_BAD_HANDLE(corvaCreateRenderPane(bad.surface, nullptr, nullptr));

    for (const auto function : {corvaDestroyRenderPane, corvaDetachPane})
        EXPECT_BAD_HANDLE(function(bad.pane));
    EXPECT_BAD_HANDLE(corvaMoveRenderPane(bad.pane, nullptr));
    EXPECT_BAD_HANDLE(corvaAttachStreamToPane(bad.pane, good.stream));
    EXPECT_BAD_HANDLE(corvaGetPaneStream(bad.pane, nullptr));
}

// Makes exactly one object of each kind. The test below relies on that when it expects the numbers
// of a second round to be one higher, so a second connection or stream made here would break it.
// Handles that come straight from the C interface are passed to `own`, so that they go with the
// host.
Handles createAll(Host& host, const Simulator& simulator)
{
    Handles made{.context = host.context(), .dvr = host.connect(simulator), .player = host.createPlayer()};
    check(corvaCreateCloudSession(made.context, "https://127.0.0.1", "", nullptr, "user", "password", &made.session));
    host.own(made.session, corvaDestroyCloudSession);
    made.stream = host.createStream(made.dvr, "1");
    check(corvaStartExport(made.dvr, "1", CORVA_STREAM_DEFAULT, 1, 0, nullptr, ignorePiece, nullptr, &made.clip));
    host.own(made.clip, corvaCancelExport);
#ifdef _WIN32
    const CorvaRect rect{};
    check(corvaCreateRenderSurface(made.context, GetDesktopWindow(), 1, 1, &made.surface));
    // `own` runs before the pane is created, so the surface is already registered if that creation
    // fails and `check` throws.
    check(corvaCreateRenderPane(host.own(made.surface, corvaDestroyRenderSurface), &rect, &made.pane));
    host.own(made.pane, corvaDestroyRenderPane);
#endif
    return made;
}

TEST(Interface, UnknownAndDestroyedHandlesAreRefused)
{
    Simulator simulator;
    Handles stale{};
    {
        // The end of this scope destroys what createAll made, which leaves numbers in `stale` that
        // used to be valid.
        Host first;
        stale = createAll(first, simulator);
    }
    Host host;
    // Made only after the first host is gone, when its numbers could be given out again. If
    // stale.dvr is 5, good.dvr has to be 6: with 5 once more, the stale handle would reach the new
    // connection. Surface and pane are not compared, because outside Windows both are 0 and 0 is
    // not 0 + 1.
    const Handles good = createAll(host, simulator);

    // Each kind counts for itself, and does not give a number twice.
    for (const auto kind :
         {&Handles::context, &Handles::session, &Handles::dvr, &Handles::player, &Handles::stream, &Handles::clip})
        EXPECT_EQ(good.*kind, stale.*kind + 1);

    expectAllUnknown(stale, good);
    // Empty braces make each handle 0; the next line tries the largest unsigned int.
    expectAllUnknown({}, good);
    expectAllUnknown({~0u, ~0u, ~0u, ~0u, ~0u, ~0u, ~0u, ~0u}, good);
    EXPECT_BAD_HANDLE(corvaCancelOp(0));
    EXPECT_BAD_HANDLE(corvaCancelOp(~0u));
}

TEST(Interface, BadArgumentsAreRefusedAndStartNothing)
{
    Simulator simulator;
    Host host;
    const CorvaHandle context = host.context(), dvr = host.connect(simulator), player = host.createPlayer();
    // The out pointer of many calls below. It is compared with 0 at the end, so a refused call
    // must not leave a number here.
    CorvaHandle out = 0;
    CorvaTime time = 0;
    CorvaCameraInfo* cameras = nullptr;
    int count = 0;

    EXPECT_BAD_ARGUMENT(corvaInitContext(nullptr));
    // The callback may be null in a connect, so it is not the reason for a refusal.
    const auto connect = [&](const char* name, const char* user, const char* password, int streamPort, int apiPort) {
        return corvaStartConnectDvr(context, name, user, password, streamPort, apiPort, nullptr, nullptr, &out);
    };
    // The cast gives the list one element type: a bare nullptr among string literals would not
    // compile here.
    for (const char* name : {(const char*)nullptr, "", "a b", "a\r\nb", "a\x7F", "a/b", "a?b", "a#b", "user@127.0.0.1"})
        EXPECT_BAD_ARGUMENT(connect(name, "", "", 1, 1));
    EXPECT_BAD_ARGUMENT(connect("127.0.0.1", nullptr, "", 1, 1));
    EXPECT_BAD_ARGUMENT(connect("127.0.0.1", "", nullptr, 1, 1));
    EXPECT_BAD_ARGUMENT(connect("127.0.0.1", "", "", -1, 1));
    // One more than 65535, the highest port number.
    EXPECT_BAD_ARGUMENT(connect("127.0.0.1", "", "", 1, 65536));
    EXPECT_BAD_ARGUMENT(corvaStartConnectDvr(context, "127.0.0.1", "", "", 1, 1, nullptr, nullptr, nullptr));

    const auto clip = [&](const char* id, CorvaStreamType type, std::uint64_t duration, CorvaExportCallback callback,
                          CorvaHandle* outExport) {
        return corvaStartExport(dvr, id, type, 1, duration, nullptr, callback, nullptr, outExport);
    };
    const auto still = [&](const char* id, CorvaStreamType type, CorvaExportCallback callback, CorvaHandle* outExport) {
        return corvaExportImage(dvr, id, type, 1, 16, 16, callback, nullptr, outExport);
    };
    // Also what a server that decodes the path before it resolves dot segments, or splits it at either slash, would
    // read as another path.
    for (const char* id : {(const char*)nullptr, "", ".", "..", "%2e", "%2E%2e", ".%2E", "%2e.", "a/b", "a%2fb",
                           "a%2Fb", "a\\b", "a%5cb", "%5C", "%2e%2e%2f1"}) {
        // For example, "%2e%2e%2f1" decodes to "../1", which would climb out of the place in the
        // path where the camera belongs.
        SCOPED_TRACE(id ? id : "NULL");
        EXPECT_BAD_ARGUMENT(corvaPanTilt(dvr, id, 0, 0, nullptr, nullptr, &out));
        EXPECT_BAD_ARGUMENT(corvaZoom(dvr, id, 0, nullptr, nullptr, &out));
        EXPECT_BAD_ARGUMENT(clip(id, CORVA_STREAM_DEFAULT, 0, ignorePiece, &out));
        EXPECT_BAD_ARGUMENT(still(id, CORVA_STREAM_DEFAULT, ignorePiece, &out));
    }
    for (const CorvaStreamType type : {-1, 0, 1, 2, 5}) {
        EXPECT_BAD_ARGUMENT(clip("1", type, 0, ignorePiece, &out));
        EXPECT_BAD_ARGUMENT(still("1", type, ignorePiece, &out));
    }
    // 2^63 is one more than a signed 64-bit number can hold. The shift needs the ull, as an int
    // has too few bits for it.
    EXPECT_BAD_ARGUMENT(clip("1", CORVA_STREAM_DEFAULT, 1ull << 63, ignorePiece, &out));
    EXPECT_BAD_ARGUMENT(clip("1", CORVA_STREAM_DEFAULT, 0, nullptr, &out));
    EXPECT_BAD_ARGUMENT(clip("1", CORVA_STREAM_DEFAULT, 0, ignorePiece, nullptr));
    EXPECT_BAD_ARGUMENT(still("1", CORVA_STREAM_DEFAULT, nullptr, &out));
    EXPECT_BAD_ARGUMENT(still("1", CORVA_STREAM_DEFAULT, ignorePiece, nullptr));

    // A null callback alone is accepted, so what is refused here is the missing pointer for the
    // operation's handle.
    EXPECT_BAD_ARGUMENT(corvaRefreshDvrInfo(dvr, nullptr, nullptr, nullptr));
    EXPECT_BAD_ARGUMENT(corvaGetSystemTime(dvr, nullptr, nullptr, nullptr));
    EXPECT_BAD_ARGUMENT(corvaPanTilt(dvr, "1", 0, 0, nullptr, nullptr, nullptr));
    EXPECT_BAD_ARGUMENT(corvaZoom(dvr, "1", 0, nullptr, nullptr, nullptr));
    EXPECT_BAD_ARGUMENT(corvaGetCameraInfo(dvr, nullptr, &count));
    EXPECT_BAD_ARGUMENT(corvaGetCameraInfo(dvr, &cameras, nullptr));
    EXPECT_BAD_ARGUMENT(corvaFreeCameraInfo(nullptr));
    EXPECT_BAD_ARGUMENT(corvaConvertToDvrTime(dvr, 1, nullptr));
    EXPECT_BAD_ARGUMENT(corvaConvertToUtcTime(dvr, 1, nullptr));
    // The out pointer is good this time: it is the time 0 that is refused.
    EXPECT_BAD_ARGUMENT(corvaConvertToUtcTime(dvr, 0, &time));
    EXPECT_BAD_ARGUMENT(corvaCreateStream(dvr, "1", CORVA_STREAM_HIGH, nullptr));
    EXPECT_BAD_ARGUMENT(corvaCreatePlayer(context, nullptr));
    EXPECT_BAD_ARGUMENT(corvaStartRecorded(player, 0));
    EXPECT_BAD_ARGUMENT(corvaGetSpeed(player, nullptr));
    EXPECT_BAD_ARGUMENT(corvaGetPlaybackTime(player, nullptr));

    FILETIME fileTime{};
    SYSTEMTIME systemTime{};
    EXPECT_BAD_ARGUMENT(corvaTimeFromParts(2020, 1, 1, 0, 0, 0, 0, nullptr));
    EXPECT_BAD_ARGUMENT(corvaTimeToFileTime(0, nullptr));
    EXPECT_BAD_ARGUMENT(corvaTimeFromFileTime(nullptr, &time));
    EXPECT_BAD_ARGUMENT(corvaTimeFromFileTime(&fileTime, nullptr));
    EXPECT_BAD_ARGUMENT(corvaTimeToSystemTime(0, nullptr));
    EXPECT_BAD_ARGUMENT(corvaTimeFromSystemTime(nullptr, &time));
    EXPECT_BAD_ARGUMENT(corvaTimeFromSystemTime(&systemTime, nullptr));
    // Has to come before the next call, which does write a handle to `out`.
    EXPECT_EQ(out, 0u);

    Completion later;
    check(corvaGetSystemTime(dvr, Completion::onTime, &later, &out));
    check(later.wait());
    // The connect accounts for two requests and the clock for one, so any further entry comes from
    // a call that should have been refused. Waiting for the clock's reply first gives such a
    // request time to arrive.
    EXPECT_EQ(simulator.journal().size(), 3u) << "the two requests of the connect, and the last one";
}

TEST(Interface, AnUnexpectedExceptionIsLoggedAtTheLevelOfItsTag)
{
    Simulator simulator;
    Host host;
    const CorvaHandle dvr = host.connect(simulator);
    // Begins without a callback in any case: with CORVA_TEST_LOG set, the Host has already started
    // to capture.
    check(corvaSetLogCallback(nullptr, nullptr));
    captureLog();
    // Returns the total of matching lines so far, not the new ones. An unchanged number therefore
    // means that the last exception was not logged.
    const auto provoke = [&] {
        CorvaHandle stream = 0;
        EXPECT_EQ(corvaCreateStream(dvr, nullptr, CORVA_STREAM_HIGH, &stream), CORVA_ERR_UNEXPECTED);
        return logLines("[corvaapi] corvaCreateStream: Exception of type ").size();
    };

    EXPECT_EQ(provoke(), 1u);
    // At level 1 the line is held back and the total stays 1; at level 0 it comes through again
    // and makes it 2.
    check(corvaSetLogLevel("corvaapi", 1));
    EXPECT_EQ(provoke(), 1u);
    check(corvaSetLogLevel("corvaapi", 0));
    EXPECT_EQ(provoke(), 2u);
    // Takes effect over the level 0 that was just set for the tag, so the total stays 2.
    check(corvaSetLogLevel("", 1));
    EXPECT_EQ(provoke(), 2u);
}

} // namespace
} // namespace tervane::test
