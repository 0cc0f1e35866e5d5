/*
 * Starts Direct3D 9 and makes devices with it. The 9Ex entry point is looked up at run time, and a
 * null from that lookup selects the plain interface. The constructor fills direct3d_ in both cases
 * but direct3dEx_ only for 9Ex, which decides how createDevice() goes about its work. A failed
 * start throws, while a failed device creation is logged and gives null.
 */
#include "tvcore/windows/direct3d_loader.h"

#include <memory>
#include <sstream>
#include <type_traits>

namespace tervane {

namespace {

const Logger logger = getLogger("d3drender");

// Without FPU_PRESERVE, Direct3D would lower the floating-point precision of the host's thread.
constexpr DWORD kBehaviour = D3DCREATE_HARDWARE_VERTEXPROCESSING | D3DCREATE_MULTITHREADED | D3DCREATE_FPU_PRESERVE;

Direct3dLoader::CreateEx findCreateEx()
{
    // The function stays valid after this reference has gone, because Direct3DCreate9 is a static import.
    const std::unique_ptr<std::remove_pointer_t<HMODULE>, decltype(&FreeLibrary)> library(LoadLibraryW(L"d3d9.dll"),
                                                                                          &FreeLibrary);
    if (!library)
        return nullptr;
    // Null when the library does not export the function. The step through void (*)() avoids
    // compiler warnings about casts between unrelated function types.
    const auto function = reinterpret_cast<void (*)()>(GetProcAddress(library.get(), "Direct3DCreate9Ex"));
    return reinterpret_cast<Direct3dLoader::CreateEx>(function);
}

} // namespace

std::string hresultText(const std::string& description, HRESULT result)
{
    std::ostringstream text;
    // The base set by std::hex stays in force, so without std::dec 2154 would come out as 86a.
    text << description << ": 0x" << std::hex << hresultCode(result) << " (" << std::dec << HRESULT_CODE(result) << ')';
    return text.str();
}

Direct3dLoader::Direct3dLoader(CreateEx createEx)
{
    if (!createEx) {
        // The returned interface already carries a reference. Attach takes that one over, where
        // adding another would leak the object.
        direct3d_.Attach(Direct3DCreate9(D3D_SDK_VERSION));
        if (!direct3d_)
            throw std::runtime_error("Failed to initialize Direct3D");
        return;
    }
    if (const HRESULT result = createEx(D3D_SDK_VERSION, &direct3dEx_); FAILED(result))
        throw Direct3dError("Failed to initialize Direct3DEx", result);
    // The same object under its base interface, so that displayFormat() works alike in both modes.
    if (const HRESULT result = queryInterface(*direct3dEx_.Get(), IID_IDirect3D9, direct3d_); FAILED(result))
        throw Direct3dError("Failed to get IDirect3D9 interface", result);
}

D3DFORMAT Direct3dLoader::displayFormat() const
{
    D3DDISPLAYMODE mode{};
    return SUCCEEDED(direct3d_->GetAdapterDisplayMode(D3DADAPTER_DEFAULT, &mode)) ? mode.Format : D3DFMT_UNKNOWN;
}

// Takes a copy because Direct3D writes the back buffer's actual size, count and format into the
// parameters.
ComPtr<IDirect3DDevice9> Direct3dLoader::createDevice(D3DPRESENT_PARAMETERS parameters) const
{
    const HWND window = parameters.hDeviceWindow;
    ComPtr<IDirect3DDevice9> device;
    if (!isEx()) {
        succeededOrLog(
            direct3d_->CreateDevice(D3DADAPTER_DEFAULT, D3DDEVTYPE_HAL, window, kBehaviour, &parameters, &device),
            logger, "CreateDevice failed with code 0x%08x");
        return device;
    }

    ComPtr<IDirect3DDevice9Ex> deviceEx;
    // The null display mode is what a windowed device requires; full-screen parameters would need
    // a mode here.
    const HRESULT result = direct3dEx_->CreateDeviceEx(D3DADAPTER_DEFAULT, D3DDEVTYPE_HAL, window, kBehaviour,
                                                       &parameters, nullptr, &deviceEx);
    if (succeededOrLog(result, logger, "CreateDeviceEx failed with code 0x%08x")) {
        succeededOrLog(queryInterface(*deviceEx.Get(), IID_IDirect3DDevice9, device), logger,
                       "QueryInterface(IDirect3DDevice9) failed with code 0x%08x");
    }
    return device;
}

const Direct3dLoader& getDirect3d()
{
    // Never deleted: a static destructor would call Direct3D under the lock of Windows' module loader.
    static const auto* const loader = new Direct3dLoader(findCreateEx());
    return *loader;
}

} // namespace tervane
