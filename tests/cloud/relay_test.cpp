/*
 * Connects to a simulated DVR through the relay, then plays, steers and exports while sessions are
 * cut, muted or expired. The tests judge by the pictures that arrive and by counting lines in the
 * simulator's log, so a count covers the whole test so far, including the connect that the fixture
 * makes before the body runs.
 */
#include "tests/cloud/cloud_host.h"

namespace tervane::test {
namespace {

class Relay : public CloudHost {
protected:
    CloudSimulator cloud;
    // Must stay below cloud, because members are initialised in the order of their declaration and
    // this one needs the simulator's address.
    const CorvaHandle dvr = connect(createSession(cloud.serviceUrl()));
};

TEST_F(Relay, StreamsShareOneSessionAndResumeAfterItIsCut)
{
    const CorvaHandle first = playLive(dvr, "1");
    const CorvaHandle second = playLive(dvr, "2");
    expectLivePictures(cloud, first, "1");
    expectLivePictures(cloud, second, "2");
    EXPECT_EQ(cloud.count("relayed start"), 2u);
    // Two streams were started, but the long request that carries their data went out only once.
    EXPECT_EQ(cloud.count("| Accept: application/zel-stream"), 1u);

    cloud.dropStreams();
    const CorvaTime cut = now();
    expectLivePictures(cloud, first, "1", cut);
    expectLivePictures(cloud, second, "2", cut);
    // Two starts from before the cut and one more for each stream after it.
    EXPECT_EQ(cloud.count("relayed start"), 4u);
}

// Once the last stream has gone nothing flows on the session, and a network on the way may forget it without a word.
TEST_F(Relay, StreamAfterTheLastOneHasGoneIsNotGivenTheQuietSession)
{
    const CorvaHandle gone = host.createStream(dvr, "1");
    const CorvaHandle player = host.createPlayer({gone});
    check(corvaStartLive(player));
    waitForFrame(gone);
    check(corvaDestroyPlayer(player));
    check(corvaDestroyStream(gone));
    // Waiting for the relay to log the close ensures that the first stream has gone there too
    // before the session is muted.
    ASSERT_TRUE(waitUntil([&] { return cloud.count("relayed close") > 0; }));
    cloud.command({"mute"});

    const CorvaHandle stream = host.createStream(dvr, "2");
    check(corvaStartLive(host.createPlayer({stream})));
    Frame first;
    ASSERT_TRUE(waitUntil([&] { return fetchFrame(stream, first); }, Duration::seconds(10)));
    expectLivePictures(cloud, stream, "2", first.time);
    // One such request for each of the two streams: the second stream opened a new session instead
    // of joining the muted one.
    EXPECT_EQ(cloud.count("| Accept: application/zel-stream"), 2u);
}

TEST_F(Relay, SteeringAndExportsWorkAndNeverNoticeAnExpiredLogin)
{
    CorvaHandle handle = 0;
    Completion refreshed;
    cloud.command({"expire", "relays"});
    check(corvaRefreshDvrInfo(dvr, Completion::onDone, &refreshed, &handle));
    EXPECT_EQ(refreshed.wait(), CORVA_OK);
    // The connect made the first login and the refresh after the expiry the second.
    EXPECT_EQ(cloud.deviceLogins(), 2u);

    Completion moved;
    Completion zoomed;
    cloud.command({"expire", "relays"});
    check(corvaPanTilt(dvr, "1", 0.5, -1, Completion::onDone, &moved, &handle));
    check(corvaZoom(dvr, "1", 1, Completion::onDone, &zoomed, &handle));
    EXPECT_EQ(moved.wait(), CORVA_OK);
    EXPECT_EQ(zoomed.wait(), CORVA_OK);
    // At least one, since the same request may be logged twice: refused with the expired login,
    // then sent again with the new one.
    EXPECT_GE(cloud.count("relay GET /apix/cameras/1/ptz/1?pan=0.5&tilt=-1 |"), 1u);

    Download still;
    Download clip;
    cloud.command({"expire", "relays"});
    check(corvaExportImage(dvr, "1", CORVA_STREAM_DEFAULT, Simulator::kRecordingStart, 160, 90, Download::onPiece,
                           &still, &handle));
    check(corvaStartExport(dvr, "1", CORVA_STREAM_DEFAULT, Simulator::kRecordingStart, 2 * Simulator::kSecond, nullptr,
                           Download::onPiece, &clip, &handle));
    // Each call writes over handle, so by now it holds the export's, which is the one to be
    // cancelled at the end.
    host.own(handle, corvaCancelExport);
    EXPECT_EQ(still.wait(), CORVA_OK);
    EXPECT_EQ(clip.wait(), CORVA_OK);
    // These are the markers that begin and end a JPEG file, so a picture cut short fails here.
    EXPECT_TRUE(still.bytes().starts_with("\xFF\xD8") && still.bytes().ends_with("\xFF\xD9"));
    const std::string frames = runTool({"ffprobe", "-v", "error", "-select_streams", "v", "-count_frames",
                                        "-show_entries", "stream=nb_read_frames", "-of", "csv=p=0", "-"},
                                       clip.bytes());
    // The clip covers 2 s, so 50 frames mean 25 a second with none lost or doubled.
    EXPECT_EQ(std::stoi(frames), 50);
    // One login from the connect and one for each of the three expiries. Requests started together
    // after an expiry, such as the pan and the zoom, share theirs.
    EXPECT_EQ(cloud.deviceLogins(), 4u);
}

TEST_F(Relay, PlayGoesOnAfterTheLoginHasExpired)
{
    const CorvaHandle stream = playLive(dvr, "2");
    cloud.command({"expire", "relays"});
    // The predicate ignores the picture and looks at the login count, so pictures are fetched
    // until the second login has been made.
    waitForFrame(stream, [&](const Frame&) { return cloud.deviceLogins() == 2; });
    expectLivePictures(cloud, stream, "2", now());
}

// A camera that the user sees listed but may not stream, beside one that plays.
TEST_F(Relay, StreamWhoseTokenIsRefusedCostsNoLoginAndDoesNotInterruptItsSibling)
{
    const CorvaHandle healthy = playLive(dvr, "2");
    // Arranged before the stream exists, so that its first request for a token is refused already.
    cloud.arrangeReply("/cameras/1/gettoken", 403, "");
    const std::size_t logins = cloud.deviceLogins();
    check(corvaStartLive(host.createPlayer({host.createStream(dvr, "1")})));

    // The sibling shows pictures in every 5 s.
    const CorvaTime began = now();
    for (int window = 0; window < 4; ++window) {
        // Window ends are reckoned from began, not from the previous window's end, so delays don't
        // add up: the four end at 5, 10, 15 and 20 s.
        const CorvaTime end = began + (window + 1) * 5 * Simulator::kSecond;
        int pictures = 0;
        Frame frame;
        ASSERT_TRUE(waitUntil([&] {
            // Fetches on every poll but ends only with the window, which turns the wait into a
            // counting loop.
            pictures += fetchFrame(healthy, frame) ? 1 : 0;
            return now() >= end;
        }));
        EXPECT_GT(pictures, 0) << "in window " << window;
    }
    EXPECT_LE(cloud.deviceLogins(), logins + 1);
    // Asked again after 2, 4 and 8 s, on the stream's own link.
    const std::size_t asked = cloud.count("relay GET /apix/cameras/1/gettoken");
    // Requests at about 0, 2, 6 and 14 s make four within the 20 s, and the bounds leave room for
    // one either way.
    EXPECT_GE(asked, 3u);
    EXPECT_LE(asked, 5u);
    // This one start is the healthy stream's. Without a token the other never got as far as
    // starting.
    EXPECT_EQ(cloud.count("relayed start"), 1u);
    expectLivePictures(cloud, healthy, "2", now());
}

} // namespace
} // namespace tervane::test
