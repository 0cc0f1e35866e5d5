/*
 * Tests a multi-video player against scripted streams and a hand-driven reactor, so that time and
 * the order of stream answers are entirely the test's to decide. A start or step makes the player
 * call seek on a stream, which logs the request as text and holds its completion until the test
 * answers it. Turning the loop or advancing the reactor then lets the player act on what it has
 * heard, and its callbacks append to one event list in the fixture. Tests compare both lists in
 * exact order, and taking a list empties it, so each expectation covers just what came since the
 * last one. The streams and the reactor outlive a player that is replaced, so some loops must undo
 * what an earlier round left in them.
 */
#include "tests/render/helpers.h"
#include "tests/support/log_capture.h"
#include "tests/support/manual_reactor.h"
#include "tvcore/media/render_clock.h"
#include "tvcore/media/render_timing_manager.h"
#include "tvcore/render/multi_video_player.h"

#include <gtest/gtest.h>

#include <limits>

namespace tervane::test {
namespace {

using dir::Direction;
using mediastat::MediaStatus;

/// A stream whose seeks the test completes by hand.
class ScriptedStream final : public StreamController {
public:
    void setObserver(Observer* newObserver) override { observer = newObserver; }
    void startLive() override { calls_.push_back("live"); }
    // Throws before anything is logged or kept, so a refused seek leaves no trace in the calls and
    // no completion to answer. Otherwise a seek reads, for example, "strict forwards 1000".
    void seek(Time target, Direction direction, bool strict, SeekCompletion completion) override
    {
        if (!hasVideo)
            throw std::logic_error("No video");
        calls_.push_back(words(strict ? "strict" : "lenient", direction, offsetOf(target)));
        // One completion is held at a time: a second seek replaces it, and a test can then answer
        // just the newer request.
        completion_ = completion;
    }
    // Drops the pending completion, so an answer is possible again only after another seek.
    void stop() override { completion_ = {}; }
    void setUrl(const std::string&) override {}
    void setGeneration(std::int32_t) override {}
    void setTimingManager(std::shared_ptr<RenderTimingManager> manager, std::uint64_t streamIndex) override
    {
        timing = manager;
        index = streamIndex;
    }
    void onClockChanged() override {}
    // A call without rejoin leaves no entry, so a test that expects no calls does not rule one
    // out.
    void followThePlayer(bool rejoin) override
    {
        if (rejoin)
            calls_.push_back("rejoin");
    }
    void setLiveMode(bool) override {}
    bool isLiveMode() const override { return false; }
    bool isFullFrameSpeed() const override { return true; }
    void setIFrameMode(bool enabled) override { iFrameMode = enabled; }
    bool hasVideoOutput() const override { return hasVideo; }
    Time getCurrentTime() const override { return currentTime; }
    Time getMediaStatusTime() const override { return statusTime_; }
    MediaStatus getMediaStatus() const override { return status_; }
    streamerror::StreamError getStreamError() const override { return {}; }
    bool isLive() const override { return false; }
    std::optional<Duration> getRecorderClockOffset() const override { return recorderClockOffset; }
    void setStatusCallback(Delegate<void()>) override {}
    std::uint64_t getSyncId() const override { return 0; }

    // The completion is taken out of the member before it runs. It may make the player seek this
    // same stream again at once, and the new completion stored then must not be wiped afterwards.
    // The same holds for the two other answers below.
    void find(std::int64_t time) { std::exchange(completion_, {})(this, at(time), MediaStatus::MediaPresent); }
    // Answers for a recorder that was reached but has no media there. The player treats this
    // differently from an error: it may seek the stream once more, leniently, to cross the gap.
    void findNothing() { std::exchange(completion_, {})(this, Time(), MediaStatus::NoMediaPresent); }
    void fail() { std::exchange(completion_, {})(this, Time(), MediaStatus::Error); }

    /// Forgets what an earlier report said, without telling anyone.
    void restore() { status_ = MediaStatus::MediaPresent; }

    // Status and time are set before the observer hears of it, since it gets only the stream and
    // has to read both back through the getters. An unset Time stands for a gap with no known end.
    void reportNoMediaUntil(Time time)
    {
        status_ = MediaStatus::NoMediaPresent;
        statusTime_ = time;
        observer->onStatusChanged(this);
    }

    Lines takeCalls() { return std::exchange(calls_, {}); }

    Observer* observer = nullptr;
    std::shared_ptr<RenderTimingManager> timing;
    std::uint64_t index = 0;
    bool hasVideo = true;
    bool iFrameMode = false;
    Time currentTime;
    std::optional<Duration> recorderClockOffset;

private:
    Lines calls_;
    SeekCompletion completion_;
    MediaStatus status_ = MediaStatus::MediaPresent;
    Time statusTime_;
};

// Holds one player, three streams that serve every player made in a test, and the record of
// callbacks. The reactor and streams are declared before the player and so are destroyed after it.
class Player : public testing::Test {
protected:
    Player() { makePlayer(); }

    // The new player exists before the fixture lets go of the old one. Streams keep their own
    // state across the change, such as logged calls and a reported status.
    void makePlayer()
    {
        player = createMultiVideoPlayer(reactor);
        player->setStateCallback(makeDelegate<&Player::onState>(this));
    }

    // The order given matters: unless all are sought at once, the first stream added is the one
    // that a start seeks first.
    void add(std::initializer_list<std::shared_ptr<ScriptedStream>> streams)
    {
        for (const auto& stream : streams)
            player->addStreamController(stream);
    }

    // With allAtOnce unset, the first stream is sought alone and the others wait for its answer or
    // for a second to pass. With it set, all are sought immediately.
    void start(std::int64_t time, bool allAtOnce = false)
    {
        player->startPlayback(at(time), allAtOnce, makeDelegate<&Player::onDone>(this));
    }

    /// Has stream `a` play from this time.
    void play(std::int64_t time)
    {
        // The events and calls of this start are thrown away, so a test that begins with play()
        // sees just what it causes afterwards.
        add({a});
        start(time);
        a->find(time);
        settle();
        a->takeCalls();
    }

    /// Turns the loop, and returns what the callbacks have been told since the last call.
    Lines settle()
    {
        // The turn is needed because a seek's end is told from the loop, not from within the
        // stream's answer. "Seeking", by contrast, is recorded during start() itself and is merely
        // collected here.
        reactor->runPending();
        return std::exchange(events_, {});
    }

    std::int64_t playbackTime() const { return offsetOf(player->getPlaybackTime()); }
    Time now() const { return reactor->clock().now(); }

    const std::shared_ptr<ManualReactor> reactor = std::make_shared<ManualReactor>();
    const std::shared_ptr<ScriptedStream> a = std::make_shared<ScriptedStream>();
    const std::shared_ptr<ScriptedStream> b = std::make_shared<ScriptedStream>();
    const std::shared_ptr<ScriptedStream> c = std::make_shared<ScriptedStream>();
    std::shared_ptr<MultiVideoPlayer> player;
    /// Runs inside the next callback of either kind.
    std::function<void()> onNextEvent;

private:
    // Notes the state as it is during the callback, so several changes between two calls of
    // settle() each keep their own entry.
    void onState() { record(words(player->getState())); }
    void onDone(bool ok) { record(ok ? "ok" : "failed"); }

    // The event is stored first, then the action is moved into a local before it runs. It
    // therefore runs once, may set a successor, and stays alive even if it destroys the player
    // that is calling.
    void record(std::string event)
    {
        events_.push_back(std::move(event));
        if (const auto action = std::exchange(onNextEvent, {}))
            action();
    }

    Lines events_;
};

const Lines kNothing;
// The result is told before the state changes, so a callback for "ok" still runs ahead of
// "Started".
const Lines kSucceeded = {"ok", "Started"};

TEST_F(Player, OthersFollowTheFirstStreamThatFindsMedia)
{
    add({a, b, c});
    start(1000);
    EXPECT_EQ(settle(), Lines{"Seeking"});
    EXPECT_EQ(a->takeCalls(), Lines{"strict forwards 1000"});
    EXPECT_EQ(b->takeCalls(), kNothing);

    a->findNothing();
    // The first stream has nothing at 1000, so the next may settle for media further on. It finds
    // 7000, and that becomes the strict target for the third, which has to line up with it.
    EXPECT_EQ(b->takeCalls(), Lines{"lenient forwards 1000"});
    b->find(7000);
    EXPECT_EQ(c->takeCalls(), Lines{"strict forwards 7000"});
    EXPECT_EQ(settle(), kNothing);
    EXPECT_TRUE(player->isPaused());

    // A follower that finds nothing does not spoil the start: the time is already settled at 7000,
    // and the clock was just waiting for this last answer.
    c->findNothing();
    EXPECT_EQ(settle(), kSucceeded);
    EXPECT_EQ(a->takeCalls(), kNothing);
    EXPECT_EQ(playbackTime(), 7000);
    EXPECT_FALSE(player->isPaused());
}

TEST_F(Player, SeekWaitsASecondForAStreamThatDoesNotAnswerWhichJoinsAtTheClockWhenItDoes)
{
    add({a, b, c});
    start(1000);
    settle();
    a->takeCalls();
    reactor->advance(ms(999));
    EXPECT_EQ(b->takeCalls(), kNothing);
    // The full second is up, so the silent first stream is no longer waited for and the rest are
    // sought together, still strictly at 1000.
    reactor->advance(ms(1));
    EXPECT_EQ(b->takeCalls(), Lines{"strict forwards 1000"});
    EXPECT_EQ(c->takeCalls(), Lines{"strict forwards 1000"});
    b->find(1200);
    // The time found, 1200, does not start play by itself. The streams still silent get one more
    // second, tested on both sides of its limit.
    reactor->advance(ms(999));
    EXPECT_EQ(settle(), kNothing);
    EXPECT_TRUE(player->isPaused());
    reactor->advance(ms(1));
    EXPECT_EQ(settle(), kSucceeded);
    EXPECT_EQ(playbackTime(), 1200);
    EXPECT_FALSE(player->isPaused());

    // Whatever a late answer found, the stream goes to the clock.
    a->find(1000);
    c->findNothing();
    EXPECT_EQ(settle(), kNothing);
    EXPECT_EQ(a->takeCalls(), Lines{"rejoin"});
    EXPECT_EQ(c->takeCalls(), Lines{"rejoin"});

    // All at once, the first time found starts the wait.
    start(3000, true);
    settle();
    // With no time found there is nothing to start from, so even five seconds of silence neither
    // end nor fail a seek of all at once.
    reactor->advance(ms(5000));
    EXPECT_EQ(player->getState(), PlayerState::Seeking);
    b->find(3100);
    c->find(3200);
    reactor->advance(ms(999));
    EXPECT_EQ(player->getState(), PlayerState::Seeking);
    reactor->advance(ms(1));
    EXPECT_EQ(settle(), kSucceeded);
    // Forwards, the earlier of 3100 and 3200 wins. The first stream has not answered and no longer
    // holds up the start.
    EXPECT_EQ(playbackTime(), 3100);
}

TEST_F(Player, StartThatNobodyElseCanMakeWhileTheFirstIsLateFailsAndIsMadeAgainWhenItAnswers)
{
    // The others' recorders are away, or they have nothing there or beyond it.
    add({a, b});
    // The two rounds differ in how the second stream gives up. An error ends its part at once,
    // while finding nothing earns it one lenient seek before the failure is told.
    for (const bool away : {true, false}) {
        SCOPED_TRACE(away);
        start(1000);
        settle();
        a->takeCalls();
        reactor->advance(ms(1000));
        EXPECT_EQ(b->takeCalls(), Lines{"strict forwards 1000"});
        if (away) {
            b->fail();
        } else {
            b->findNothing();
            settle();
            EXPECT_EQ(b->takeCalls(), Lines{"lenient forwards 1000"});
            b->findNothing();
        }
        EXPECT_EQ(settle(), (Lines{"failed", "Error"}));
        EXPECT_TRUE(player->isPaused());
        // The clock stays at the requested time, not at zero or at the old position, because the
        // start may yet be made again from there.
        EXPECT_EQ(playbackTime(), 1000);

        // Its recorder answers at last: the start is made again from where it was asked for.
        a->find(1000);
        settle();
        // The late answer is not itself used as the result. It shows that the recorder is back,
        // and the whole start runs again from the first stream, so this stream has to be answered
        // a second time.
        EXPECT_EQ(a->takeCalls(), Lines{"strict forwards 1000"});
        a->find(1000);
        settle();
        EXPECT_EQ(b->takeCalls(), Lines{"strict forwards 1000"});
        b->find(1000);
        settle();
        EXPECT_EQ(player->getState(), PlayerState::Started);
        EXPECT_FALSE(player->isPaused());
    }
}

TEST_F(Player, SeekThatWentOnWithoutItsFirstStreamEndsAsTheOthersAnswersSayWhenSomeAreRemoved)
{
    // The first stream's recorder is dark. Of the two sought in its place, one finds nothing in a gap or its recorder
    // is away, and the other is removed before it answers; or both find nothing in a gap and are removed before they
    // are sought again.
    enum Row { GapAndTheOtherRemoved, AwayAndTheOtherRemoved, BothRemovedBeforeTheyAreSoughtAgain };
    for (const Row row : {GapAndTheOtherRemoved, AwayAndTheOtherRemoved, BothRemovedBeforeTheyAreSoughtAgain}) {
        SCOPED_TRACE(row);
        // Each row gets its own player, so a failure told in one row cannot affect the next.
        makePlayer();
        add({a, b, c});
        start(1000);
        settle();
        // The streams are shared by the rows, and a player that lets go of them may leave seeks in
        // their lists, so the lists are emptied before the second of waiting begins.
        for (ScriptedStream* stream : {a.get(), b.get(), c.get()})
            stream->takeCalls();
        reactor->advance(ms(1000));
        EXPECT_EQ(b->takeCalls(), Lines{"strict forwards 1000"});
        EXPECT_EQ(c->takeCalls(), Lines{"strict forwards 1000"});

        switch (row) {
        case GapAndTheOtherRemoved:
            b->findNothing();
            // Removing the last stream still awaited completes the round. The remaining one found
            // nothing at 1000, so it is sought again leniently, and its 1500 becomes the start.
            player->removeStreamController(*c);
            EXPECT_EQ(settle(), kNothing);
            EXPECT_EQ(b->takeCalls(), Lines{"lenient forwards 1000"});
            b->find(1500);
            EXPECT_EQ(settle(), kSucceeded);
            EXPECT_EQ(playbackTime(), 1500);
            break;
        case AwayAndTheOtherRemoved:
            // An error does not qualify for a lenient second seek, so once the other stream is
            // gone nobody is left who could supply a time.
            b->fail();
            player->removeStreamController(*c);
            EXPECT_EQ(settle(), (Lines{"failed", "Error"}));
            break;
        case BothRemovedBeforeTheyAreSoughtAgain:
            b->findNothing();
            c->findNothing();
            // No turn of the loop separates the answers from the removals. The second round, once
            // due, finds nobody to seek and must end as a failure rather than wait.
            player->removeStreamController(*b);
            player->removeStreamController(*c);
            EXPECT_EQ(settle(), (Lines{"failed", "Error"}));
            break;
        }
        // The row that succeeds moves the clock to 1500 and runs it, so these two checks apply to
        // the failed rows alone.
        if (row != GapAndTheOtherRemoved) {
            EXPECT_TRUE(player->isPaused());
            EXPECT_EQ(playbackTime(), 1000);
        }
    }
}

TEST_F(Player, StreamsSoughtAtOnceThatFindNothingInAGapSettleForItsFarSide)
{
    // The first found nothing in a gap, and the next, which would have crossed it, does not answer: the one sought in
    // its place may cross it too.
    add({a, b, c});
    start(1000);
    a->findNothing();
    settle();
    EXPECT_EQ(b->takeCalls(), Lines{"lenient forwards 1000"});
    reactor->advance(ms(1000));
    // The lenient mode carries over to the replacement. Sought strictly at 1000, it could not
    // offer the 1500 that ends this seek.
    EXPECT_EQ(c->takeCalls(), Lines{"lenient forwards 1000"});
    c->find(1500);
    EXPECT_EQ(settle(), kSucceeded);
    EXPECT_EQ(playbackTime(), 1500);

    // All sought at once, strictly, and none found anything there, whether the first was late or it was a start of all
    // at once: those that found nothing are sought once more, and may cross the gap.
    for (const bool allAtOnce : {false, true}) {
        SCOPED_TRACE(allAtOnce);
        start(3000, allAtOnce);
        settle();
        a->takeCalls();
        // After a second the late first stream is passed over and the other two are sought. In a
        // start of all at once they have been sought already, so no time has to pass.
        if (!allAtOnce)
            reactor->advance(ms(1000));
        EXPECT_EQ(b->takeCalls(), Lines{"strict forwards 3000"});
        c->takeCalls();
        if (allAtOnce)
            a->findNothing();
        b->findNothing();
        c->findNothing();
        EXPECT_EQ(settle(), kNothing);
        EXPECT_EQ(b->takeCalls(), Lines{"lenient forwards 3000"});
        EXPECT_EQ(c->takeCalls(), Lines{"lenient forwards 3000"});
        // Late in the first round, this stream has not said that it found nothing, so it is not
        // sought again. In the second round it has, and it is.
        EXPECT_EQ(a->takeCalls(), allAtOnce ? Lines{"lenient forwards 3000"} : kNothing);
        b->find(3600);
        c->find(3400);
        // This third answer completes the round. Without it the start would hold out another
        // second for the stream after the first time was found.
        if (allAtOnce)
            a->findNothing();
        EXPECT_EQ(settle(), kSucceeded);
        EXPECT_EQ(playbackTime(), 3400);
    }

    // With nobody left to seek in its place, the first is sought again as the next was, for the far side of the gap.
    // Forwards, play would otherwise wait for the next until its recorder answers or its connect times out.
    player->removeStreamController(*c);
    start(2000);
    a->findNothing();
    settle();
    EXPECT_EQ(b->takeCalls(), Lines{"lenient forwards 2000"});
    a->takeCalls();
    reactor->advance(ms(1000));
    // The second stream has been silent for a second and there is no third, so the first gets the
    // lenient seek that it has not yet had.
    EXPECT_EQ(a->takeCalls(), Lines{"lenient forwards 2000"});
    a->find(2400);
    EXPECT_EQ(settle(), kSucceeded);
    EXPECT_EQ(playbackTime(), 2400);
}

TEST_F(Player, FailedSeekLeavesTheClockPausedButNoPauseOfItsOwn)
{
    add({a});
    start(1000);
    a->findNothing();
    EXPECT_EQ(settle(), (Lines{"Seeking", "failed", "Error"}));
    // The pause belongs to the failed seek. The next start that finds media lifts it, as the one
    // at 2000 shows, without the host calling setPaused(false).
    EXPECT_TRUE(player->isPaused());

    start(2000);
    a->find(2000);
    settle();
    EXPECT_FALSE(player->isPaused());

    // Pauses of the host's, before a failed start and after one, hold.
    for (const bool pausedBefore : {true, false}) {
        SCOPED_TRACE(pausedBefore);
        // In one round the host pauses before the failing start, in the other after the failure.
        // Either way its pause must outlive the successful start at 4000, unlike the pause made by
        // the failed seek.
        player->setPaused(pausedBefore);
        start(3000);
        a->findNothing();
        settle();
        if (!pausedBefore)
            player->setPaused(true);
        start(4000);
        a->find(4000);
        settle();
        EXPECT_TRUE(player->isPaused());
        player->setPaused(false);
    }

    start(5000);
    // Withdrawing the host's pause during a seek does not let the clock go, since the seek holds
    // it until media is found.
    player->setPaused(false);
    EXPECT_TRUE(player->isPaused());
    a->find(5000);
    settle();
    EXPECT_FALSE(player->isPaused());

    start(6000);
    // A pause asked for while the clock is already held by a seek must be remembered, or finding
    // media would start play against the host's wish.
    player->setPaused(true);
    a->find(6000);
    settle();
    EXPECT_TRUE(player->isPaused());
}

TEST_F(Player, SeekOfAllAtOnceStartsAtTheFirstMediaButNotBeforeTheTarget)
{
    add({a, b});
    // The target is 10000. Forwards, the earlier find counts, so 15000 and 12000 give 12000, but a
    // find of 8000 lies before the target and gives 10000. Backwards it is mirrored: of 5000 and
    // 8000 the later counts, and 12000 is held to 10000.
    const struct {
        double speed;
        std::int64_t foundA, foundB, expected;
    } cases[] = {
        {1, 15'000, 12'000, 12'000}, {1, 8000, 15'000, 10'000}, {-1, 5000, 8000, 8000}, {-1, 12'000, 5000, 10'000}};
    for (const auto& [speed, foundA, foundB, expected] : cases) {
        player->setSpeed(speed);
        start(10'000, true);
        a->find(foundA);
        b->find(foundB);
        EXPECT_EQ(settle(), (Lines{"Seeking", "ok", "Started"}));
        EXPECT_EQ(playbackTime(), expected);
    }
}

TEST_F(Player, SeekEndsOnceWhicheverAwaitedStreamIsRemoved)
{
    add({a, b});
    start(1000);
    a->find(1000);
    // A time is already found, so losing the last awaited stream ends the seek well. Below, the
    // same removal fails the seek, because the other stream had found nothing.
    player->removeStreamController(*b);
    EXPECT_EQ(settle(), (Lines{"Seeking", "ok", "Started"}));
    EXPECT_EQ(b->observer, nullptr);

    add({b});
    start(2000);
    a->findNothing();
    settle();
    player->removeStreamController(*b);
    EXPECT_EQ(settle(), (Lines{"failed", "Error"}));

    start(3000);
    // Failure is told even with no streams left, so a host that waits for the result of its start
    // still gets one.
    player->removeAllStreams();
    EXPECT_EQ(settle(), (Lines{"Seeking", "failed", "Error"}));
}

TEST_F(Player, StreamThatReplacesTheFirstOneCanStillSaveTheSeek)
{
    add({a, b});
    start(1000);
    player->removeStreamController(*a);
    add({c});
    EXPECT_EQ(settle(), Lines{"Seeking"});
    // The second stream took over when the first was removed, so the newcomer waits its turn and
    // is sought only once that stream has found nothing.
    EXPECT_EQ(c->takeCalls(), kNothing);

    b->findNothing();
    EXPECT_EQ(c->takeCalls(), Lines{"lenient forwards 1000"});
    c->find(1000);
    EXPECT_EQ(settle(), (Lines{"ok", "Started"}));
}

TEST_F(Player, StreamAddedJustBeforeASeekEndsProlongsIt)
{
    add({a});
    start(1000);
    a->find(1040);
    // The answer has come but the loop has not turned, so the seek is still open. The newcomer is
    // sought at the time found, 1040, not at the 1000 asked for, and has to be awaited.
    add({b});
    EXPECT_EQ(settle(), Lines{"Seeking"});
    EXPECT_EQ(b->takeCalls(), Lines{"strict forwards 1040"});

    b->find(1040);
    // Joining and leaving within the same turn must not leave the seek waiting for a stream that
    // is gone.
    add({c});
    player->removeStreamController(*c);
    EXPECT_EQ(settle(), kSucceeded);
}

TEST_F(Player, SeekThatHasFailedStaysFailedWhateverJoinsIt)
{
    add({a});
    // The joiner's answer decides when the failure is told, not whether: finding media and finding
    // nothing both end in "failed".
    for (const bool joinerFindsMedia : {false, true}) {
        SCOPED_TRACE(joinerFindsMedia);
        start(1000);
        a->findNothing();
        // Before the failure has been told.
        add({b});
        EXPECT_EQ(b->takeCalls(), Lines{"strict forwards 1000"});
        EXPECT_EQ(settle(), Lines{"Seeking"});

        if (joinerFindsMedia)
            b->find(1000);
        else
            b->findNothing();
        EXPECT_EQ(settle(), (Lines{"failed", "Error"}));
        EXPECT_TRUE(player->isPaused());
        player->removeStreamController(*b);
        EXPECT_EQ(settle(), kNothing);
        // Once removed, the stream goes on by itself from where the player stood, hence a lenient
        // seek of its own and no event from the player.
        EXPECT_EQ(b->takeCalls(), Lines{"lenient forwards 1000"});
    }
}

TEST_F(Player, AddedStreamWithoutVideoThrowsButPlayGoesOn)
{
    play(1000);
    b->hasVideo = false;
    // The exception comes from the stream's seek and passes through the player to the caller. The
    // player must still end the seek that it had begun for the newcomer, or the running stream
    // would stay paused. The newcomer remains a member.
    EXPECT_THROW(add({b}), std::logic_error);
    EXPECT_EQ(settle(), (Lines{"Seeking", "Started"}));
    EXPECT_FALSE(player->isPaused());
    EXPECT_TRUE(player->hasStreamController(*b));
}

TEST_F(Player, LiveStartForgetsTheSeekThatItInterrupts)
{
    add({a});
    start(1000);
    player->startLive();
    // The slower speed takes the player out of live play, so that the stream added next sets off
    // an ordinary seek.
    player->setSpeed(0.5);
    EXPECT_EQ(settle(), (Lines{"Seeking", "Started"}));
    EXPECT_FALSE(player->isLive());

    add({b});
    EXPECT_EQ(b->takeCalls().size(), 1U);
    b->find(0);
    // No "ok" appears: the callback of the interrupted start must not be called when a later,
    // unrelated seek ends.
    EXPECT_EQ(settle(), (Lines{"Seeking", "Started"}));
}

TEST_F(Player, KnownStreamIsNotAddedAndForeignOneNotRemoved)
{
    play(1000);
    add({a});
    EXPECT_EQ(a->takeCalls(), kNothing);
    EXPECT_EQ(player->getActiveStreamCount(), 1U);

    const auto other = createMultiVideoPlayer(reactor);
    // This player does not hold the stream, so it must not clear an observer that belongs to
    // another player.
    other->removeStreamController(*a);
    EXPECT_EQ(a->observer, player.get());
}

TEST_F(Player, ResetDropsEverythingButTheStreamNumbering)
{
    add({a});
    player->setSpeed(4);
    start(1000);
    a->find(1000);
    // The answer is in but not yet told. Reset drops it, so neither "ok" nor "Started" reaches the
    // callbacks.
    player->reset();
    EXPECT_EQ(settle(), Lines{"Seeking"});
    EXPECT_EQ(player->getState(), PlayerState::NotStarted);
    EXPECT_EQ(player->getSpeed(), 1.0);
    EXPECT_FALSE(player->isPaused());

    add({b});
    // Numbering goes on after a reset: the new stream gets 2, although it is the only one in the
    // player.
    EXPECT_EQ(b->index, 2U);
    EXPECT_EQ(b->takeCalls(), kNothing);
}

TEST_F(Player, StepNeedsStreamsAndNoRunningSeek)
{
    EXPECT_THROW(player->stepOneFrame(Direction::Forwards, {}), std::logic_error);
    play(1000);
    player->stepOneFrame(Direction::Backwards, {});
    // A step is a strict seek by one millisecond from the clock, here 1000 to 999. It stays
    // unanswered, which is why the next step throws.
    EXPECT_EQ(a->takeCalls(), Lines{"strict backwards 999"});
    EXPECT_THROW(player->stepOneFrame(Direction::Forwards, {}), std::logic_error);
}

TEST_F(Player, CallbacksMayRestartOrDestroyThePlayer)
{
    add({a});
    start(1000);
    // Set after start() has told "Seeking", so it runs inside "ok". The new start overtakes the
    // old one, whose "Started" must then not be told.
    onNextEvent = [this] { start(2000); };
    a->find(1000);
    EXPECT_EQ(settle(), (Lines{"Seeking", "ok", "Seeking"}));
    a->find(2000);
    EXPECT_EQ(settle(), kSucceeded);

    const auto destroy = [this] { player.reset(); };
    // Each trigger causes a callback that destroys the player, some while its own method is still
    // running, so the player must survive being released in the middle of a call.
    const std::function<void()> triggers[] = {
        [&] { start(0); },
        [&] { player->setPaused(true); },
        [&] { player->setSpeed(0.5); },
        [&] { player->stepOneFrame(Direction::Forwards, {}); },
        [&] {
            // The action is lifted while start() tells "Seeking", so that the player is destroyed
            // by the end of the seek and not by its beginning.
            onNextEvent = {};
            start(0);
            onNextEvent = destroy;
            a->find(0);
        },
    };
    for (const auto& trigger : triggers) {
        makePlayer();
        add({a});
        player->startLive();
        // Set after the live start, whose own state event would otherwise use up the action before
        // the trigger runs.
        onNextEvent = destroy;
        trigger();
        settle();
        EXPECT_EQ(player, nullptr);
        EXPECT_EQ(a->observer, nullptr);
    }
}

TEST_F(Player, GapSkipTakesTheNearestResumptionAhead)
{
    play(60'000);
    add({b});
    b->find(60'000);
    settle();

    // One stream in a gap is not enough to skip, since the other still has media to play.
    a->reportNoMediaUntil(at(300'000));
    EXPECT_EQ(playbackTime(), 60'000);
    // Now both are in a gap, but this resumption at 30000 lies behind the clock at 60000, and
    // forward play must not jump back.
    b->reportNoMediaUntil(at(30'000));
    EXPECT_EQ(playbackTime(), 60'000);

    player->setPaused(true);
    // Both resumptions are now ahead, at 300000 and 180000. The skip is held while paused and made
    // on resuming, to the nearer of the two.
    b->reportNoMediaUntil(at(180'000));
    EXPECT_EQ(playbackTime(), 60'000);
    player->setPaused(false);
    EXPECT_EQ(playbackTime(), 180'000);

    // With that stream gone, the remaining one's 300000 is the nearest resumption, and the removal
    // alone is enough to trigger the skip.
    player->removeStreamController(*b);
    EXPECT_EQ(playbackTime(), 300'000);
}

// A comparable snapshot of a clock. The speed is compared exactly, and the stream operator lets a
// failed expectation print readable values.
struct Clock {
    std::int64_t time;
    double speed;
    bool paused;

    bool operator==(const Clock&) const = default;
    friend std::ostream& operator<<(std::ostream& out, const Clock& clock)
    {
        return out << words(clock.time, clock.speed, clock.paused ? "paused" : "running");
    }
};

TEST_F(Player, RemovedStreamsClockStartsWhereThePlayersStood)
{
    const auto state = [](const RenderClock& clock) {
        return Clock{offsetOf(clock.getTime()), clock.getSpeed(), clock.isPaused()};
    };
    const struct {
        const char* name;
        std::function<void()> before;
        std::function<void()> remove;
        /// Where the stream's own clock starts: where the player's clock stands, but not paused by a seek that is to
        /// resume.
        Clock expected;
        /// How the stream goes on, since what it had queued for the player is gone.
        const char* seek;
    } cases[] = {
        {"backwards",
         [&] { player->setSpeed(-1); },
         [&] { player->removeStreamController(*a); },
         {9000, -1, false},
         "lenient backwards 9000"},
        {"paused fast",
         [&] { player->setSpeed(4), player->setPaused(true); },
         [&] { player->removeStreamController(*a); },
         {10'000, 4, true},
         "lenient forwards 10000"},
        {"in a seek",
         [&] { start(20'000); },
         [&] { player->removeStreamController(*a); },
         {20'000, 1, false},
         "lenient forwards 20000"},
        {"in a seek while paused",
         [&] { player->setPaused(true), start(20'000); },
         [&] { player->removeAllStreams(); },
         {20'000, 1, true},
         "lenient forwards 20000"},
        {"reset", [&] { player->setSpeed(-2); }, [&] { player->reset(); }, {8000, -2, false}, "lenient backwards 8000"},
        {"destroyed",
         [&] { player->setSpeed(0.5); },
         [&] { player.reset(); },
         {10'500, 0.5, false},
         "lenient forwards 10500"},
    };
    // One second passes between the start at 10000 and the removal, which gives the expected
    // times: 9000 at speed -1, 8000 at -2, 10500 at 0.5, and no change while paused or held by a
    // seek.
    for (const auto& [name, before, remove, expected, seek] : cases) {
        SCOPED_TRACE(name);
        makePlayer();
        play(10'000);
        // The test shares ownership of the player's clock so that it can still be read after the
        // player is destroyed.
        const std::shared_ptr<RenderClock> playersClock = a->timing->getRenderClock();
        before();
        reactor->advance(Duration::seconds(1));
        const Clock players = state(*playersClock);
        remove();

        const std::shared_ptr<RenderClock> own = a->timing->getSyncClock(0);
        ASSERT_NE(own, playersClock);
        EXPECT_EQ(state(*own), expected);
        // Only the last call counts, since the preparation may have logged seeks of its own.
        EXPECT_EQ(a->takeCalls().back(), seek);
        // Reset puts the player's clock back to its defaults. In the other rows, handing a stream
        // its own clock must leave the player's untouched, even with the player gone.
        if (name != std::string("reset")) {
            EXPECT_EQ(state(*playersClock), players);
        }

        reactor->advance(Duration::seconds(1));
        // The stream's clock must really run by itself: at speed 0.5 it gains 500 ms in this
        // second, at -2 it goes back 2000.
        const auto ran = static_cast<std::int64_t>(expected.paused ? 0 : 1000 * expected.speed);
        EXPECT_EQ(offsetOf(own->getTime()), expected.time + ran);
        settle();
    }
}

TEST_F(Player, FrameTimeIsThatOfTheForemostStream)
{
    add({a, b, c});
    player->startLive();
    // No stream has shown a frame yet, so the time falls back to the live clock.
    EXPECT_EQ(player->getFrameTime(), now());
    a->currentTime = at(100);
    c->currentTime = at(200);
    // Foremost means furthest in the direction of play: 200 forwards, 100 backwards. The stream
    // without a frame time is passed over both ways.
    EXPECT_EQ(player->getFrameTime(), at(200));
    player->setSpeed(-1);
    EXPECT_EQ(player->getFrameTime(), at(100));
}

TEST_F(Player, AppliedSpeedEndsIFrameModeAndOneThatIsNotFiniteIsIgnored)
{
    play(1000);
    player->setIFrameMode(true);
    // A rejected speed must have no side effects, so the I-frame mode is checked as well as the
    // speed.
    player->setSpeed(std::numeric_limits<double>::quiet_NaN());
    player->setSpeed(std::numeric_limits<double>::infinity());
    EXPECT_EQ(player->getSpeed(), 1.0);
    EXPECT_TRUE(a->iFrameMode);
    player->setSpeed(2);
    EXPECT_FALSE(a->iFrameMode);
}

TEST_F(Player, MeasuresItsSpeedAtTheSetInterval)
{
    play(1000);
    const LogCapture log(log::Level::Debug);
    reactor->advance(Duration::seconds(6));
    EXPECT_EQ(log.count("Actual Speed"), 2U);
    // A zero interval switches the measuring off. The log capture keeps counting from the start,
    // so an unchanged 2 means that no line was added.
    player->setSpeedCheckInterval(Duration());
    reactor->advance(Duration::seconds(6));
    EXPECT_EQ(log.count("Actual Speed"), 2U);
}

TEST_F(Player, LiveEdgeAtNormalSpeedMeansLivePlayUnlessPausedMeanwhile)
{
    play(1000);
    player->onLiveStatus(a.get(), {true, now()});
    // The switch to live waits for a turn of the loop. A pause that comes before it wins, and the
    // switch is dropped rather than put off.
    player->setPaused(true);
    settle();
    EXPECT_FALSE(player->isLive());

    player->setPaused(false);
    player->onLiveStatus(a.get(), {true, now()});
    EXPECT_EQ(settle(), Lines{"Started"});
    EXPECT_TRUE(player->isLive());
    EXPECT_EQ(player->getPlaybackTime(), now());
}

TEST_F(Player, LiveEdgeThatAStreamReachesDuringASeekIsApproachedOnceTheSeekLetsTheClockGo)
{
    // Who reports the live edge, and at what point of the seek. A report counts from a stream
    // whose seek has been made or that is already playing, not from one still waiting to be
    // sought.
    enum class Teller { First, SecondOnceSought, SecondBeforeItsSeek, OneThatPlaysOnWhileAnotherJoins };
    const struct {
        const char* name;
        double speed;
        Teller teller;
        bool pausedDuringTheSeek;
        bool live;
        /// How far behind the present the seek goes. A clock within a second of it turns live by itself.
        std::int64_t behindMs = 500;
    } cases[] = {
        {"at 1", 1, Teller::First, false, true},
        {"at 2", 2, Teller::First, false, true},
        {"at 2, paused during the seek", 2, Teller::First, true, false},
        {"at 0.5", 0.5, Teller::First, false, false},
        {"a stream sought after the first", 1, Teller::SecondOnceSought, false, true},
        // What it tells is of the retrieval that it had before the seek, which is about to be replaced.
        {"a stream not yet sought", 1, Teller::SecondBeforeItsSeek, false, false, 3000},
        {"a stream that plays on while another joins", 2, Teller::OneThatPlaysOnWhileAnotherJoins, false, true},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        // Drops the second stream, the speed and any pause left from the row before, so that each
        // row starts from one stream in normal play.
        player->reset();
        play(offsetOf(now()) - 60'000);
        player->setSpeed(row.speed);
        settle();

        // The recorder tells of the live edge once, before the seek has ended.
        const std::int64_t target = offsetOf(now()) - row.behindMs;
        const LiveStatusUpdate edge{true, now()};
        if (row.teller == Teller::OneThatPlaysOnWhileAnotherJoins) {
            start(target);
            a->find(target);
            settle();
            // The joining stream opens a new seek while the first is already in place, so the
            // first one's report still describes what it is playing.
            add({b});
            player->onLiveStatus(a.get(), edge);
        } else {
            add({b});
            start(target);
            if (row.teller == Teller::First)
                player->onLiveStatus(a.get(), edge);
            else if (row.teller == Teller::SecondBeforeItsSeek)
                player->onLiveStatus(b.get(), edge);
            if (row.pausedDuringTheSeek)
                player->setPaused(true);
            // This answer is what causes the second stream to be sought, so a report made by that
            // stream from here on belongs to the new seek.
            a->find(target);
            if (row.teller == Teller::SecondOnceSought)
                player->onLiveStatus(b.get(), edge);
        }
        b->find(target);
        settle();

        // Five seconds are ample from 500 ms behind at speed 2. At 0.5 the clock falls further
        // back instead, and the row at 3000 ms stays 3000 behind at speed 1.
        for (int seconds = 0; seconds < 5 && !player->isLive(); ++seconds)
            reactor->advance(Duration::seconds(1));
        EXPECT_EQ(player->isLive(), row.live);
    }
}

TEST_F(Player, PlayThatHasRunOutNearThePresentTurnsLiveByTheRulesOfTheCatchUp)
{
    // At the present or beyond it, or at normal speed nearby, play turns live at once. Otherwise
    // the distance divided by the speed above 1 gives the time needed, less the last second: 5 s
    // at 1.5 is 5 / 0.5 = 10, so 9. From 60 s it would take 120 s, more than the 30 watched. Slow
    // and backward play do not turn live.
    const struct {
        double speed;
        /// Where the clock stands against the present when the streams run out.
        std::int64_t aheadMs;
        /// -1 for never.
        int liveAfterSeconds;
    } cases[] = {
        {1.5, 500, 0},      {1, -5000, 0},   {4, 40'000, 0}, {1.5, -5000, 9},
        {1.5, -60'000, -1}, {0.25, 500, -1}, {-2, 500, -1},
    };
    for (const auto& [speed, aheadMs, liveAfterSeconds] : cases) {
        SCOPED_TRACE(words(speed, aheadMs));
        // The stream outlives each player and would otherwise still report the gap from the row
        // before.
        a->restore();
        makePlayer();
        play(10'000);
        player->setSpeed(speed);
        start(offsetOf(now()) + aheadMs);
        a->find(offsetOf(now()) + aheadMs);
        settle();

        a->reportNoMediaUntil(Time());
        settle();
        int seconds = 0;
        for (; seconds < 30 && !player->isLive(); ++seconds)
            reactor->advance(Duration::seconds(1));
        EXPECT_EQ(player->isLive() ? seconds : -1, liveAfterSeconds);

        // A speed that comes later is held to the same rules; the clock is still near the present.
        if (speed > 0 && speed < 1) {
            // At 0.25 the clock loses 0.75 s a second, so from 500 ms ahead it is about 22 s
            // behind after the 30 s loop. Normal speed then turns it live without a new report
            // from the stream.
            player->setSpeed(1);
            settle();
            EXPECT_TRUE(player->isLive());
        }
    }

    // Until every stream has run out with nothing to come, the player stays in recorded play.
    a->restore();
    makePlayer();
    play(offsetOf(now()) - 25'000);
    add({b});
    b->find(offsetOf(now()) - 25'000);
    settle();
    a->reportNoMediaUntil(Time());
    // This stream will have media again 10 s before the present, so the clock skips there from 25
    // s behind and play stays recorded, although the other stream has nothing more to come.
    b->reportNoMediaUntil(at(offsetOf(now()) - 10'000));
    settle();
    EXPECT_EQ(playbackTime(), offsetOf(now()) - 10'000);
    reactor->advance(Duration::seconds(5));
    EXPECT_FALSE(player->isLive());
}

TEST_F(Player, FastPlayMeetsTheEarliestPresentOfTheRecordersThatHaveToldTheirs)
{
    const auto ms = [](std::int64_t milliseconds) { return std::optional(Duration::milliseconds(milliseconds)); };
    // At speed 2 the result is the distance to the earliest known present, less one second. An
    // offset of -3000 leaves 17 s, so 16, and 5000 makes it 25 s, so 24. An unknown offset is
    // ignored rather than taken as zero, and so is that of a stream without video.
    const struct {
        std::optional<Duration> aAhead;
        std::optional<Duration> bAhead;
        /// The clock starts 20 s behind this computer's present and gains 1 s a second; it turns live within a second
        /// of the present.
        int liveAfterSeconds;
        /// Stream a loses its video once it has found its time.
        bool aStandsAside = false;
    } cases[] = {
        {std::nullopt, std::nullopt, 19}, {ms(-3000), std::nullopt, 16},   {ms(-3000), ms(5000), 16},
        {std::nullopt, ms(5000), 24},     {ms(-3000), ms(5000), 24, true},
    };
    for (const auto& [aAhead, bAhead, liveAfterSeconds, aStandsAside] : cases) {
        SCOPED_TRACE(words(aAhead.value_or(Duration()), bAhead.value_or(Duration()), aStandsAside));
        a->hasVideo = true;
        player->reset();
        a->recorderClockOffset = aAhead;
        b->recorderClockOffset = bAhead;
        add({a, b});
        start(offsetOf(now()) - 20'000);
        a->find(offsetOf(now()) - 20'000);
        b->find(offsetOf(now()) - 20'000);
        settle();
        // Done after the seek has been answered, since a seek on a stream without video would
        // throw.
        a->hasVideo = !aStandsAside;
        player->setSpeed(2);

        int seconds = 0;
        for (; seconds < 40 && !player->isLive(); ++seconds)
            reactor->advance(Duration::seconds(1));
        EXPECT_EQ(seconds, liveAfterSeconds);
    }
}

TEST_F(Player, CatchUpEndsWithinASecondOfTheLiveEdgeUnlessAbandoned)
{
    // The smallest double above 1. Catching up 60 s at this speed would take some 2.7e17 seconds,
    // which in milliseconds is too large for a signed 64-bit integer.
    const auto nextDouble = 1 + std::numeric_limits<double>::epsilon();
    const struct {
        const char* name;
        std::function<void()> interfere;
        /// 0 for never.
        int liveAfterSeconds;
    } cases[] = {
        {"undisturbed", [] {}, 19},
        {"faster", [&] { player->setSpeed(7); }, 9},
        {"absurdly fast", [&] { player->setSpeed(1e300); }, 1},
        {"hardly faster than life", [&] { player->setSpeed(nextDouble); }, 0},
        {"back to normal speed", [&] { player->setSpeed(1); }, 0},
        {"paused", [&] { player->setPaused(true); }, 0},
        {"restarted", [&] { start(0), a->find(0); }, 0},
        {"paused while a stream is added", [&] { add({b}), player->setPaused(true), b->find(0); }, 0},
    };
    for (const auto& [name, interfere, liveAfterSeconds] : cases) {
        SCOPED_TRACE(name);
        player->reset();
        play(offsetOf(now()) - 60'000);
        player->setSpeed(4);
        // Starts the catch-up from 60 s behind. Speed 4 gains 3 s a second and needs 20 s, so play
        // turns live after 19. Speed 7 gains 6 and needs 10, so after 9.
        player->onLiveStatus(a.get(), {true, now()});
        settle();
        // Interference comes while the catch-up is running. A new speed above 1 changes its
        // length, while normal speed, a pause or a restart abandons it, and a seek that ends later
        // must not revive it.
        interfere();

        int seconds = 0;
        for (; seconds < 30 && !player->isLive(); ++seconds)
            reactor->advance(Duration::seconds(1));
        EXPECT_EQ(player->isLive() ? seconds : 0, liveAfterSeconds);
    }
}

} // namespace
} // namespace tervane::test
