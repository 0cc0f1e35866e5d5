/*
 * Runs the library for a test. Host turns a context's loop on a thread of its own and destroys
 * what it owns once that loop has ended; Completion and Download receive callbacks from the
 * library, and the test's thread waits for them by polling. check() turns a failed call into an
 * exception. The log is shared by the whole process, under a mutex, because the library's callback
 * adds lines while a test may be reading them.
 */
#include "tests/system/host.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <stdexcept>

namespace tervane::test {
namespace {

const char* const printedLevel = std::getenv("CORVA_TEST_LOG");

struct Log {
    std::once_flag started;
    std::mutex mutex;
    std::vector<std::string> lines;
};

// The library keeps its log callbacks for good.
Log& theLog()
{
    static auto* const log = new Log;
    return *log;
}

void onLogLine(void*, int, const char* line)
{
    const std::lock_guard lock(theLog().mutex);
    theLog().lines.emplace_back(line);
    if (printedLevel)
        std::fputs(line, stderr);
}

void await(const char* what, const Condition& condition)
{
    if (!waitUntil(condition))
        throw std::runtime_error(std::string("Gave up waiting for ") + what);
}

} // namespace

void check(CorvaResult result)
{
    if (result != CORVA_OK)
        throw std::runtime_error("The library gave result " + std::to_string(result));
}

void Completion::onTime(void* user, CorvaResult result, CorvaTime time)
{
    auto& self = *static_cast<Completion*>(user);
    EXPECT_EQ(self.calls_, 0) << "a second completion, with result " << result;
    self.result_ = result;
    self.value_ = time;
    if (self.onCall)
        self.onCall();
    // Last, since wait() returns as soon as it sees the count: result, value and onCall are then
    // done.
    ++self.calls_;
}

CorvaResult Completion::wait() const
{
    await("a callback", [this] { return calls_ > 0; });
    return result_;
}

void Download::onPiece(void* user, CorvaResult result, int done, const void* data, unsigned length)
{
    auto& self = *static_cast<Download*>(user);
    if (done) {
        EXPECT_TRUE(done == 1 && !data && length == 0);
        Completion::onDone(&self.end, result);
        return;
    }
    if (result != CORVA_OK || self.end.calls() > 0)
        ADD_FAILURE() << "a piece with result " << result << " after " << self.end.calls() << " final calls";
    const std::string_view piece(static_cast<const char*>(data), length);
    // A test that looks at the pieces itself gets no copy of them here; only the size is kept.
    if (self.onData)
        self.onData(piece);
    else
        self.bytes_ += piece;
    self.size_ += length;
}

Host::Host()
{
    // Before the context exists, so that its first lines are printed too.
    if (printedLevel)
        captureLog();
    check(corvaInitContext(&context_));
    loop_ = std::thread([this] { corvaRun(context_); });
}

Host::~Host()
{
    // The loop ends first, so it runs no callback while the handles are destroyed, in the order
    // they were made; the context goes last.
    stop();
    for (const auto& [handle, destroy] : owned_)
        destroy(handle);
    corvaDestroyContext(context_);
}

void Host::stop()
{
    corvaStop(context_);
    // A test may stop the host itself, and the destructor then stops it again.
    if (loop_.joinable())
        loop_.join();
}

CorvaHandle Host::connect(const Simulator& simulator, const char* password)
{
    Completion connected;
    CorvaHandle op = 0;
    check(corvaStartConnectDvr(context_, "127.0.0.1", Simulator::kUser, password, simulator.streamPort(),
                               simulator.apiPort(), Completion::onConnected, &connected, &op));
    check(connected.wait());
    return own(connected.dvr(), corvaDestroyDvrConnection);
}

CorvaHandle Host::createStream(CorvaHandle dvr, const char* cameraId, CorvaStreamType type)
{
    CorvaHandle stream = 0;
    check(corvaCreateStream(dvr, cameraId, type, &stream));
    // Owned before the call is checked, so the stream is destroyed even when the call fails.
    check(corvaEnableUserRendering(own(stream, corvaDestroyStream)));
    return stream;
}

CorvaHandle Host::createPlayer(const std::vector<CorvaHandle>& streams)
{
    CorvaHandle player = 0;
    check(corvaCreatePlayer(context_, &player));
    own(player, corvaDestroyPlayer);
    for (const CorvaHandle stream : streams)
        check(corvaAddStream(player, stream));
    return player;
}

CorvaHandle Host::own(CorvaHandle handle, CorvaResult (*destroy)(CorvaHandle))
{
    owned_.emplace_back(handle, destroy);
    return handle;
}

bool fetchFrame(CorvaHandle stream, Frame& frame)
{
    for (;;) {
        CorvaFrameInfo info{};
        int required = 0;
        const CorvaResult result = corvaGetCurrentFrame(stream, 1, CORVA_FRAME_YUV420P, &info, frame.planes.data(),
                                                        static_cast<int>(frame.planes.size()), &required);
        if (result == CORVA_ERR_NO_NEW_FRAME)
            return false;
        // An empty buffer makes the first call fail with the size it needs, and the loop asks
        // again. A success sets the size too, so a buffer left from a larger picture shrinks to
        // fit.
        frame.planes.resize(required);
        if (result == CORVA_ERR_BUFFER_TOO_SMALL)
            continue;
        check(result);
        frame.time = info.time;
        frame.width = info.width;
        frame.height = info.height;
        return true;
    }
}

Frame waitForFrame(CorvaHandle stream, const std::function<bool(const Frame&)>& wanted)
{
    Frame frame;
    // A frame that is not wanted is used up and overwritten by the next.
    await("a frame", [&] { return fetchFrame(stream, frame) && (!wanted || wanted(frame)); });
    return frame;
}

CorvaTime now()
{
    return SystemTimeProvider().now().count();
}

void captureLog(int level)
{
    std::call_once(theLog().started, [] { check(corvaSetLogCallback(onLogLine, nullptr)); });
    // The environment can raise the level but not lower it: with 3 there, a test's 1 becomes 3 and
    // its 5 stays.
    check(corvaSetLogLevel(nullptr, printedLevel ? std::max(level, std::atoi(printedLevel)) : level));
}

std::vector<std::string> logLines(const std::string& part)
{
    const std::lock_guard lock(theLog().mutex);
    std::vector<std::string> lines;
    for (const std::string& line : theLog().lines) {
        if (line.find(part) != std::string::npos)
            lines.push_back(line);
    }
    return lines;
}

} // namespace tervane::test
