#pragma once

#include "tests/support/run_until.h"
#include "tests/support/simulator.h"

#include <corvaapi.h>

#include <atomic>
#include <functional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

// What a program that uses the built library needs. Whatever waits here throws after kWaitLimit.

namespace tervane::test {

/// Throws unless the result is CORVA_OK.
void check(CorvaResult result);

/// The user pointer of one operation: pass it together with the callback of the right type.
class Completion {
public:
    static void onDone(void* user, CorvaResult result) { onTime(user, result, 0); }
    static void onConnected(void* user, CorvaResult result, CorvaHandle dvr) { onTime(user, result, dvr); }
    static void onTime(void* user, CorvaResult result, CorvaTime time);

    CorvaResult wait() const;
    int calls() const { return calls_; }
    CorvaHandle dvr() const { return static_cast<CorvaHandle>(value_); }
    CorvaTime time() const { return value_; }

    /// Runs inside the callback.
    std::function<void()> onCall;

private:
    std::atomic<int> calls_ = 0;
    CorvaResult result_ = -1;
    std::uint64_t value_ = 0;
};

/// The user pointer of one export. A call that breaks the callback's contract fails the test.
class Download {
public:
    static void onPiece(void* user, CorvaResult result, int done, const void* data, unsigned length);

    /// Waits for the final call.
    CorvaResult wait() const { return end.wait(); }
    std::size_t size() const { return size_; }
    /// To be read once no more calls can come.
    const std::string& bytes() const { return bytes_; }

    /// Runs inside the callback, and takes each piece in place of `bytes`.
    std::function<void(std::string_view)> onData;
    Completion end;

private:
    std::string bytes_;
    std::atomic<std::size_t> size_ = 0;
};

/// A context and the thread that runs it. Its end stops the loop and destroys the handles that were made through it,
/// unless the test has done so.
class Host {
public:
    Host();
    ~Host();

    CorvaHandle context() const { return context_; }
    /// Waits for corvaRun to return.
    void stop();

    /// Waits for the connect, and throws when it fails.
    CorvaHandle connect(const Simulator& simulator, const char* password = Simulator::kPassword);
    /// A stream with user rendering.
    CorvaHandle createStream(CorvaHandle dvr, const char* cameraId, CorvaStreamType type = CORVA_STREAM_HIGH);
    CorvaHandle createPlayer(const std::vector<CorvaHandle>& streams = {});

    /// Has the handle destroyed in the end, and returns it.
    CorvaHandle own(CorvaHandle handle, CorvaResult (*destroy)(CorvaHandle));

private:
    CorvaHandle context_ = 0;
    std::thread loop_;
    std::vector<std::pair<CorvaHandle, CorvaResult (*)(CorvaHandle)>> owned_;
};

struct Frame {
    CorvaTime time = 0;
    int width = 0;
    int height = 0;
    /// The Y, U and V planes, as Simulator::picture has them.
    std::string planes;
};

/// Takes the stream's new frame, if it has one.
bool fetchFrame(CorvaHandle stream, Frame& frame);

/// Fetches frames, as play needs, up to a new one that is `wanted`.
Frame waitForFrame(CorvaHandle stream, const std::function<bool(const Frame&)>& wanted = {});

/// The wall clock.
CorvaTime now();

/// Has the library's log kept from now on, at this level. With CORVA_TEST_LOG set to a level, every Host does so, and
/// the lines are printed too.
void captureLog(int level = 4);
/// The kept lines that contain `part`.
std::vector<std::string> logLines(const std::string& part = {});

} // namespace tervane::test
