/*
 * Checks that contexts, connections, streams and operations give back their threads, descriptors
 * and memory, however they end. The fixture plays once to warm up the libraries and measures a
 * baseline; the tests then repeat, abandon, stop or destroy work and compare with that baseline,
 * or with a later one of their own, through expectNoMoreThan. Handles are also used and destroyed
 * from inside callbacks and from several threads at once. A Host has to be gone before its test
 * compares with the fixture's baseline, since a living one holds a thread and a context.
 */
#include "tests/system/host.h"
#include "tests/system/resources.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>

namespace tervane::test {
namespace {

constexpr CorvaTime kStart = Simulator::kRecordingStart;

/// Far less than a context, a stream or a few hundred operations would leave behind.
constexpr std::int64_t kHeapTolerance = 64 * 1024;

/// On Windows a mutex gets a handle when it is first contended, and the process-wide ones keep theirs.
constexpr int kDescriptorTolerance = 4;

void ignorePiece(void*, CorvaResult, int, const void*, unsigned) {}

// GoogleTest builds a new fixture for each test, so simulator and baseline are not shared between
// tests.
class Lifetime : public testing::Test {
protected:
    /// The libraries below set up tables and threads at their first use, and keep them.
    Lifetime()
    {
        SCOPED_TRACE("on Windows, GoogleTest's first trace starts a thread");
        playOnce();
        // Comes last, so that whatever the warm-up and the trace leave running is part of the
        // baseline. The simulator is a member and exists before this body runs, so it is counted
        // too.
        start = measureResources();
    }

    // Goes through live and recorded play, so that both have had their first use. The host
    // destroys everything on return.
    void playOnce()
    {
        Host host;
        const CorvaHandle stream = host.createStream(host.connect(simulator), "1");
        const CorvaHandle player = host.createPlayer({stream});
        check(corvaStartLive(player));
        waitForFrame(stream);
        check(corvaStartRecorded(player, kStart));
        waitForFrame(stream, [](const Frame& frame) { return frame.time < Simulator::kGapStart; });
    }

    /// Threads and sockets take a moment to go.
    static void expectNoMoreThan(const Resources& limit)
    {
        // Declared outside the lambda, so that the message below can show the last measurement.
        Resources used;
        // Measures again until all three limits hold or the wait gives up. Threads get no
        // tolerance at all. With 10 descriptors in the limit, 14 still pass and 15 do not.
        const bool settled = waitUntil([&] {
            used = measureResources();
            return used.threads <= limit.threads && used.descriptors <= limit.descriptors + kDescriptorTolerance &&
                   used.heapBytes <= limit.heapBytes + used.heapUncertainty + kHeapTolerance;
        });
        // These are plain differences, with the tolerances not taken off: "3 descriptors more" is
        // within bounds, and the cause is then one of the other two numbers.
        EXPECT_TRUE(settled) << used.threads - limit.threads << " threads, " << used.descriptors - limit.descriptors
                             << " descriptors and " << used.heapBytes - limit.heapBytes << " bytes more";
    }

    // Returns the result instead of checking it, because one test expects a refusal. The
    // operation's handle is dropped, so the caller cannot cancel the connect.
    CorvaResult startConnect(CorvaHandle context, CorvaConnectCallback callback = nullptr, void* user = nullptr)
    {
        CorvaHandle op = 0;
        return corvaStartConnectDvr(context, "127.0.0.1", Simulator::kUser, Simulator::kPassword,
                                    simulator.streamPort(), simulator.apiPort(), callback, user, &op);
    }

    /// Work of each kind that the host has no way to destroy.
    static void startUnownedWork(CorvaHandle dvr)
    {
        // The functions insist on a place for the handle, but nobody keeps it: this work has to go
        // away without being cancelled.
        CorvaHandle op = 0;
        check(corvaRefreshDvrInfo(dvr, nullptr, nullptr, &op));
        check(corvaZoom(dvr, "1", 1, nullptr, nullptr, &op));
        check(corvaExportImage(dvr, "none", CORVA_STREAM_DEFAULT, kStart, 16, 16, ignorePiece, nullptr, &op));
    }

    Simulator simulator;
    Resources start;
};

// Eight rounds make a small leak exceed the tolerance: one descriptor lost per round gives 8,
// where 4 are allowed.
TEST_F(Lifetime, RepeatedContextsLeaveNothingBehind)
{
    for (int i = 0; i < 8; ++i)
        playOnce();
    expectNoMoreThan(start);
}

TEST_F(Lifetime, RepeatedPlayInOneContextStaysFlat)
{
    Host host;
    // Destroys the connection before the stream and the player that depend on it, and both must
    // still return CORVA_OK afterwards.
    const auto play = [&] {
        const CorvaHandle dvr = host.connect(simulator);
        const CorvaHandle stream = host.createStream(dvr, "1");
        const CorvaHandle player = host.createPlayer({stream});
        check(corvaStartRecorded(player, kStart));
        waitForFrame(stream);
        check(corvaDestroyDvrConnection(dvr));
        check(corvaDestroyStream(stream));
        check(corvaDestroyPlayer(player));
    };
    play();
    // Taken while the host lives, as is the later measurement, so whatever a context piles up
    // until its end is noticed too. Over 25 rounds the heap may grow by 2,065,536 bytes plus the
    // uncertainty, about 82,600 a round.
    Resources warm = measureResources();
    // The buffer pool keeps its peak, which varies with timing. One stream's decoder alone takes more than this.
    warm.heapBytes += 2'000'000;
    for (int i = 0; i < 25; ++i)
        play();
    expectNoMoreThan(warm);
}

TEST_F(Lifetime, FinishedOperationsAndStillsAreForgotten)
{
    // Keeps itself going from the callbacks: a move ends in onMoved, which asks for a still, whose
    // final call in onStill starts the next move. So one operation at a time is under way, and
    // each is started inside the callback of the one before.
    struct Chain {
        static void onMoved(void* user, CorvaResult result)
        {
            EXPECT_EQ(result, CORVA_OK);
            auto& self = *static_cast<Chain*>(user);
            CorvaHandle op = 0;
            EXPECT_EQ(corvaExportImage(self.dvr, "none", CORVA_STREAM_DEFAULT, 1, 1, 1, onStill, user, &op), CORVA_OK);
        }

        static void onStill(void* user, CorvaResult, int done, const void*, unsigned)
        {
            // `done` is tested first, so calls that are not final do not count. With `left` at 1
            // the decrement gives 0, no move follows and the chain ends.
            if (auto& self = *static_cast<Chain*>(user); done && --self.left > 0)
                self.move();
        }

        void move()
        {
            CorvaHandle op = 0;
            EXPECT_EQ(corvaPanTilt(dvr, "1", 1, 1, onMoved, this, &op), CORVA_OK);
        }

        void run(int rounds)
        {
            // Set before the first move, since the callbacks count it down on the loop's thread.
            left = rounds;
            move();
            ASSERT_TRUE(waitUntil([&] { return left == 0; }));
        }

        CorvaHandle dvr = 0;
        std::atomic<int> left = 0;
    } chain;

    simulator.arrangeReply("/frame", 200, "picture");
    // Declared after `chain`, so it is destroyed first and its loop has ended before the object
    // behind the user pointers goes.
    Host host;
    chain.dvr = host.connect(simulator);
    chain.run(50);
    const Resources warm = measureResources();
    // 300 rounds are 600 operations, so about 109 bytes kept for each would use up the 64 KiB of
    // tolerance.
    chain.run(300);
    expectNoMoreThan(warm);
}

TEST_F(Lifetime, WorkThatCanNeverFinishGoesWithItsContext)
{
    CorvaHandle neverRun = 0;
    check(corvaInitContext(&neverRun));
    check(startConnect(neverRun));
    // No loop ever ran and nobody calls corvaStop, so destroying the context must be enough to
    // free the connect.
    corvaDestroyContext(neverRun);
    expectNoMoreThan(start);

    {
        Host host;
        const CorvaHandle dvr = host.connect(simulator);
        simulator.setMuted(true);
        check(startConnect(host.context()));
        // The same work is started with the loop running, after it has stopped, and after the
        // context is destroyed. The calls have to succeed all three times, although in the last
        // two no loop is left to finish them.
        startUnownedWork(dvr);
        host.stop();
        startUnownedWork(dvr);
        corvaDestroyContext(host.context());
        startUnownedWork(dvr);
    }
    expectNoMoreThan(start);

    {
        // Nobody learns the connection of a connect without a callback, so it must not outlive the context.
        simulator.setMuted(false);
        Host host;
        check(startConnect(host.context()));
        check(startConnect(host.context()));
        // Its replies come after those of the two before it.
        host.connect(simulator);
    }
    expectNoMoreThan(start);
}

TEST_F(Lifetime, ADestroyedContextWorksOnUntilItIsStopped)
{
    {
        Host host;
        const CorvaHandle dvr = host.connect(simulator);
        const CorvaHandle player = host.createPlayer();
        corvaDestroyContext(host.context());
        // The destroyed handle accepts no new work, while the connection and the player made
        // earlier can still be used below.
        EXPECT_EQ(startConnect(host.context()), CORVA_ERR_INVALID_HANDLE);

        const CorvaHandle stream = host.createStream(dvr, "1");
        check(corvaAddStream(player, stream));
        check(corvaStartLive(player));
        waitForFrame(stream);

        simulator.setMuted(true);
        startUnownedWork(dvr);
        // corvaStop still knows the destroyed context as long as its loop runs. Once host.stop()
        // has seen corvaRun return, the same handle is refused.
        EXPECT_EQ(corvaStop(host.context()), CORVA_OK);
        host.stop();
        EXPECT_EQ(corvaStop(host.context()), CORVA_ERR_INVALID_HANDLE);
    }
    expectNoMoreThan(start);
}

TEST_F(Lifetime, AStopBeforeTheRunEndsIt)
{
    CorvaHandle context = 0;
    check(corvaInitContext(&context));
    // The stop has to be remembered, for the second run too. If it were lost, corvaRun would block
    // this very thread, and no time limit applies here.
    check(corvaStop(context));
    EXPECT_EQ(corvaRun(context), CORVA_OK);
    EXPECT_EQ(corvaRun(context), CORVA_OK);
    corvaDestroyContext(context);
}

TEST_F(Lifetime, EveryCallbackMayUseAndDestroyEverything)
{
    simulator.arrangeReply("/frame", 200, std::string(100'000, 'x'));
    enum Caller { Connect, Refresh, Clock, Steering, StillPiece, StillEnd, ClipEnd };
    for (const Caller caller : {Connect, Refresh, Clock, Steering, StillPiece, StillEnd, ClipEnd}) {
        SCOPED_TRACE(caller);
        Download download;
        Completion& done = download.end;
        // Declared after `download`, so the loop is stopped before the user pointer's object goes.
        Host host;
        const CorvaHandle dvr = host.connect(simulator);
        const CorvaHandle stream = host.createStream(dvr, "1");
        const CorvaHandle player = host.createPlayer({stream});
        check(corvaStartLive(player));
        waitForFrame(stream);

        CorvaHandle started = 0;
        // Written on the loop's thread and polled by the test, hence atomic.
        std::atomic<bool> used = false;
        // The `auto...` lets one lambda serve both as onCall, which gets no argument, and as
        // onData, which gets a piece.
        const auto useAndDestroy = [&](auto...) {
            // An export can call more than once. After the first time the handles are gone, and
            // the checks below would fail.
            if (used)
                return;
            Frame frame;
            fetchFrame(stream, frame);
            startUnownedWork(dvr);
            check(corvaStartRecorded(player, kStart));
            check(corvaDisableUserRendering(stream));
            check(corvaEnableUserRendering(stream));
            check(corvaAddStream(player, host.createStream(dvr, "2")));
            check(corvaSetSpeed(player, -1));
            CorvaHandle another = 0;
            check(corvaInitContext(&another));
            corvaDestroyContext(another);

            // For ClipEnd the export is cancelled from within its own final call, and that must
            // still return CORVA_OK.
            check(caller == ClipEnd ? corvaCancelExport(started) : corvaCancelOp(1));
            // A connection only in the Connect case; otherwise it is 0 or part of a time, so the
            // result is not checked.
            corvaDestroyDvrConnection(done.dvr());
            check(corvaDestroyDvrConnection(dvr));
            check(corvaDestroyStream(stream));
            check(corvaDestroyPlayer(player));
            corvaDestroyContext(host.context());
            check(corvaStop(host.context()));
            // Set last, so that the test does not go on before everything above has run.
            used = true;
        };
        done.onCall = useAndDestroy;
        // onCall stays set as well. The piece comes before the final call, which then finds `used`
        // true and returns.
        if (caller == StillPiece)
            download.onData = useAndDestroy;

        switch (caller) {
        case Connect: check(startConnect(host.context(), Completion::onConnected, &done)); break;
        case Refresh: check(corvaRefreshDvrInfo(dvr, Completion::onDone, &done, &started)); break;
        case Clock: check(corvaGetSystemTime(dvr, Completion::onTime, &done, &started)); break;
        case Steering: check(corvaZoom(dvr, "1", 1, Completion::onDone, &done, &started)); break;
        case ClipEnd:
            check(corvaStartExport(dvr, "none", CORVA_STREAM_DEFAULT, 1, 1, nullptr, Download::onPiece, &download,
                                   &started));
            break;
        default:
            check(corvaExportImage(dvr, "1", CORVA_STREAM_DEFAULT, 1, 1, 1, Download::onPiece, &download, &started));
        }
        ASSERT_TRUE(waitUntil([&] { return used.load(); }));
        // Needed here although the Host's end would stop the loop too: `used` and `started` are
        // declared after the host and would be gone by then.
        host.stop();
    }
    expectNoMoreThan(start);
}

TEST_F(Lifetime, HandlesMayBeUsedAndDestroyedInAnyOrderFromManyThreads)
{
    for (unsigned seed = 0; seed < 20; ++seed) {
        SCOPED_TRACE(seed);
        // The seed fixes the order of the calls and the pauses, so a failing seed can be repeated;
        // how the threads interleave still varies.
        std::mt19937 random(seed);
        Completion lateConnect;
        Host host;
        const CorvaHandle context = host.context(), dvr = host.connect(simulator);
        const CorvaHandle one = host.createStream(dvr, "1"), two = host.createStream(dvr, "2");
        const CorvaHandle player = host.createPlayer({one, two});
        CorvaHandle clip = 0;
        check(corvaStartExport(dvr, "1", CORVA_STREAM_DEFAULT, 1, 1, nullptr, ignorePiece, nullptr, &clip));
        check(corvaStartLive(player));
        // Odd seeds have a picture before the calls begin, even ones may still be starting up.
        if (seed % 2)
            waitForFrame(one);
        check(corvaStartRecorded(player, kStart + 900'000));
        check(startConnect(context, Completion::onConnected, &lateConnect));

        // These seven end something and occur once. With four rounds of the ten below that makes
        // 47 calls, which the shuffle mixes, so many of them meet a handle that is already
        // destroyed.
        std::vector<std::function<CorvaResult()>> calls = {
            [&] { return corvaDestroyContext(context), CORVA_OK; },
            [&] { return corvaStop(context); },
            [&] { return corvaDestroyDvrConnection(dvr); },
            [&] { return corvaDestroyStream(one); },
            [&] { return corvaDestroyStream(two); },
            [&] { return corvaDestroyPlayer(player); },
            [&] { return corvaCancelExport(clip); },
        };
        for (int i = 0; i < 4; ++i) {
            calls.insert(calls.end(), {
                                          [&] { return corvaRemoveStream(player, two); },
                                          [&] { return corvaAddStream(player, two); },
                                          [&] { return corvaStartLive(player); },
                                          [&] { return corvaStartRecorded(player, Simulator::kGapStart); },
                                          [&] { return corvaPause(player); },
                                          [&] { return corvaResume(player); },
                                          [&] { return corvaSetSpeed(player, -2); },
                                          [&] {
                                              // Whether there is a frame depends on timing, so
                                              // most results are fine. The comparison gives 1 for
                                              // an unexpected error and 0 for anything else, and
                                              // that number is what the thread checks.
                                              return corvaGetCurrentFrame(one, 1, 0, nullptr, nullptr, 0, nullptr) ==
                                                     CORVA_ERR_UNEXPECTED;
                                          },
                                          [&] {
                                              return corvaGetCurrentFrame(two, 1, 0, nullptr, nullptr, 0, nullptr) ==
                                                     CORVA_ERR_UNEXPECTED;
                                          },
                                          [&] {
                                              CorvaHandle op = 0;
                                              return corvaRefreshDvrInfo(dvr, nullptr, nullptr, &op);
                                          },
                                      });
        }
        std::ranges::shuffle(calls, random);

        constexpr std::size_t kThreads = 3;
        std::vector<std::jthread> threads;
        for (std::size_t first = 0; first < kThreads; ++first) {
            // random() is called here on the test's thread, and each thread gets a generator of
            // its own, because sharing one would be a data race.
            threads.emplace_back([&, first, pauses = std::minstd_rand(random())]() mutable {
                // Thread 0 takes calls 0, 3, 6 and so on, thread 1 takes 1, 4, 7, so no call is
                // made twice.
                for (std::size_t i = first; i < calls.size(); i += kThreads) {
                    // Lets the loop get on, so that the calls meet it in many states.
                    std::this_thread::sleep_for(std::chrono::milliseconds(pauses() % 12));
                    const CorvaResult result = calls[i]();
                    EXPECT_TRUE(result == CORVA_OK || result == CORVA_ERR_INVALID_HANDLE) << result;
                }
            });
        }
        // Destroying a jthread joins it. The calls refer to local variables, so the threads must
        // end before those go.
        threads.clear();
        host.stop();
        // Read after the loop has ended, when no callback can change it any more. It is 0 if the
        // connect never finished, so the result is ignored.
        corvaDestroyDvrConnection(lateConnect.dvr());
    }
    expectNoMoreThan(start);
}

} // namespace
} // namespace tervane::test
