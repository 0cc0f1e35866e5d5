#include "corvaapi/output/sound.h"
#include "tvcore/core/log.h"
#include "tvcore/windows/direct_sound_output_device.h"

#include <stdexcept>

namespace tervane::corvaapi {

namespace {

const Logger logger = getLogger("corva");

constexpr const char* kWindowClass = "CorvaDummyWnd";
constexpr int kWindowSize = 32;

// The class belongs to the host's main module and refers to no code of ours, so it may outlive this library.
void registerWindowClass()
{
    WNDCLASSA windowClass{};
    if (GetClassInfoA(GetModuleHandleA(nullptr), kWindowClass, &windowClass))
        return;

    windowClass.style = CS_HREDRAW | CS_VREDRAW;
    windowClass.lpfnWndProc = DefWindowProcA;
    windowClass.hIcon = LoadIconA(nullptr, IDI_APPLICATION);
    windowClass.hCursor = LoadCursorA(nullptr, IDC_ARROW);
    windowClass.hbrBackground = static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH));
    windowClass.lpszClassName = kWindowClass;
    // Another thread's context may have registered it since the look-up.
    if (!RegisterClassA(&windowClass) && GetLastError() != ERROR_CLASS_ALREADY_EXISTS)
        throw std::runtime_error("Failed to register dummy window class");
}

/// It is never destroyed, because only the thread that made it could do that.
HWND createHiddenWindow()
{
    registerWindowClass();
    const HWND window = CreateWindowExA(0, kWindowClass, kWindowClass, WS_OVERLAPPEDWINDOW, 0, 0, kWindowSize,
                                        kWindowSize, nullptr, nullptr, nullptr, nullptr);
    if (!window)
        throw std::runtime_error("Failed to create dummy window");
    return window;
}

} // namespace

AudioOutputFactory openSoundDevice(std::shared_ptr<Reactor> reactor)
{
    try {
        // The hidden window never has the focus, so nothing less than global focus would be heard.
        return [reactor = std::move(reactor), device = createDirectSoundDevice(createHiddenWindow())] {
            return std::make_shared<DirectSoundOutputDevice>(reactor, device, SoundFocus::Global);
        };
    } catch (const std::exception& error) {
        CORVA_LOG(logger, Notice, "Failed to initialize DirectSound device: %s", error.what());
        return {};
    }
}

} // namespace tervane::corvaapi
