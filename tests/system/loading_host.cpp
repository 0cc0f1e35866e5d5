// A host that loads the DLL while it runs, as one with plug-ins does.
//
//   loading_host unload|exit STREAM_PORT API_PORT USER PASSWORD
//
// "unload" plays, destroys everything and unloads the DLL, several times over. "exit" ends the process in the middle of
// play. Both exit with 0 when all went well.

#include "corvaapi/include/corvaapi.h"
#include "tests/system/resources.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <thread>
#include <vector>

namespace tervane::test {
namespace {

constexpr const char* kLibrary = "corvaapi.dll";
constexpr int kRounds = 3;

/// The C++ runtime, the loggers and the handle tables never free about half of this. OpenSSL alone would leave more.
constexpr std::int64_t kHeapLeftByALoad = 200'000;

void require(bool condition, const char* what)
{
    if (condition)
        return;
    std::fprintf(stderr, "loading_host: failed: %s\n", what);
    TerminateProcess(GetCurrentProcess(), 1);
}

#define REQUIRE(condition) require(condition, #condition)
#define LOADED(function)                                                                                               \
    reinterpret_cast<decltype(&function)>(                                                                             \
        reinterpret_cast<void (*)()>(GetProcAddress(GetModuleHandleA(kLibrary), #function)))
#define CALL(function, ...) require(LOADED(function)(__VA_ARGS__) == CORVA_OK, #function)

struct Recorder {
    int streamPort;
    int apiPort;
    const char* user;
    const char* password;
};

/// Plays one camera into a pane, with sound, and another into memory.
class Session {
public:
    Session(const Recorder& recorder, HWND window)
    {
        CALL(
            corvaSetLogCallback, [](void*, int, const char* line) { std::fputs(line, stderr); }, nullptr);
        CALL(corvaInitContext, &context_);
        loop_ = std::thread([this] { CALL(corvaRun, context_); });
        connect(recorder);

        const CorvaRect rect{0, 0, 32, 32};
        CALL(corvaCreateRenderSurface, context_, window, 32, 32, &surface_);
        CALL(corvaCreateRenderPane, surface_, &rect, &pane_);
        CALL(corvaCreateStream, dvr_, "1", CORVA_STREAM_HIGH, &drawn_);
        CALL(corvaAttachStreamToPane, pane_, drawn_);
        CALL(corvaEnableAudio, drawn_, 1);
        CALL(corvaCreateStream, dvr_, "2", CORVA_STREAM_HIGH, &fetched_);
        CALL(corvaEnableUserRendering, fetched_);

        CALL(corvaCreatePlayer, context_, &player_);
        CALL(corvaAddStream, player_, drawn_);
        CALL(corvaAddStream, player_, fetched_);
        CALL(corvaStartLive, player_);
    }

    ~Session()
    {
        CALL(corvaStop, context_);
        loop_.join();
        CALL(corvaDestroyPlayer, player_);
        CALL(corvaDestroyRenderPane, pane_);
        CALL(corvaDestroyRenderSurface, surface_);
        CALL(corvaDestroyStream, drawn_);
        CALL(corvaDestroyStream, fetched_);
        CALL(corvaDestroyDvrConnection, dvr_);
        LOADED(corvaDestroyContext)(context_);
    }

    void play(int frames)
    {
        std::vector<char> picture(1 << 20);
        while (frames > 0) {
            CALL(corvaDrawRenderSurface, surface_);
            frames -= LOADED(corvaGetCurrentFrame)(fetched_, 1, CORVA_FRAME_RGB24, nullptr, picture.data(),
                                                   static_cast<int>(picture.size()), nullptr) == CORVA_OK;
            Sleep(10);
        }
    }

private:
    void connect(const Recorder& recorder)
    {
        const auto onConnected = [](void* user, CorvaResult result, CorvaHandle dvr) {
            REQUIRE(result == CORVA_OK);
            *static_cast<std::atomic<CorvaHandle>*>(user) = dvr;
        };
        CorvaHandle op = 0;
        CALL(corvaStartConnectDvr, context_, "127.0.0.1", recorder.user, recorder.password, recorder.streamPort,
             recorder.apiPort, onConnected, &dvr_, &op);
        while (dvr_ == 0)
            Sleep(10);
    }

    CorvaHandle context_ = 0, surface_ = 0, pane_ = 0, drawn_ = 0, fetched_ = 0, player_ = 0;
    std::atomic<CorvaHandle> dvr_ = 0;
    std::thread loop_;
};

void playAndUnload(const Recorder& recorder, HWND window)
{
    const HMODULE library = LoadLibraryA(kLibrary);
    REQUIRE(library != nullptr);
    Session(recorder, window).play(5);
    REQUIRE(FreeLibrary(library));
    REQUIRE(!GetModuleHandleA(kLibrary));

    // The hidden window of the sound device is still there, and must not lead into the code that has gone.
    EnumThreadWindows(
        GetCurrentThreadId(), [](HWND left, LPARAM) -> BOOL { return SendMessageA(left, WM_NULL, 0, 0), TRUE; }, 0);
}

void unloadRepeatedly(const Recorder& recorder, HWND window)
{
    playAndUnload(recorder, window);
    const Resources warm = measureResources();
    for (int round = 0; round < kRounds; ++round)
        playAndUnload(recorder, window);
    REQUIRE(measureResources().heapBytes - warm.heapBytes < kRounds * kHeapLeftByALoad);
    // A thread that has been joined can be listed for a moment longer. One that stays runs the test out of time.
    while (measureResources().threads > warm.threads)
        Sleep(10);
}

void exitWhilePlaying(const Recorder& recorder, HWND window)
{
    REQUIRE(LoadLibraryA(kLibrary) != nullptr);
    Session session(recorder, window);
    session.play(5);
    std::exit(0);
}

} // namespace
} // namespace tervane::test

int main(int argc, char** argv)
{
    using namespace tervane::test;
    REQUIRE(argc == 6);
    const Recorder recorder{std::atoi(argv[2]), std::atoi(argv[3]), argv[4], argv[5]};
    const auto scenario = std::string_view(argv[1]) == "unload" ? unloadRepeatedly : exitWhilePlaying;
    // On a thread of its own, whose end would run anything that the DLL has left for it.
    std::thread([&] {
        scenario(recorder, CreateWindowA("STATIC", "", WS_POPUP, 0, 0, 32, 32, nullptr, nullptr, nullptr, nullptr));
    }).join();
}
