#pragma once

#include "tvcore/windows/com.h"

#include <d3d9.h>

#include <stdexcept>
#include <string>

namespace tervane {

/// "description: 0x8876086a (2154)", where the last number is the result's low 16 bits.
std::string hresultText(const std::string& description, HRESULT result);

/// Direct3D could not be started.
class Direct3dError : public std::runtime_error {
public:
    Direct3dError(const std::string& description, HRESULT result) : runtime_error(hresultText(description, result)) {}
};

/// The way into Direct3D 9, as 9Ex where the system has that. Any thread.
class Direct3dLoader {
public:
    using CreateEx = HRESULT(WINAPI*)(UINT sdkVersion, IDirect3D9Ex** direct3d);

    /// Takes Direct3DCreate9Ex, or null for plain Direct3D 9. Throws when the start fails.
    explicit Direct3dLoader(CreateEx createEx);

    bool isEx() const { return direct3dEx_.Get() != nullptr; }

    /// The format of the first adapter's current mode, or D3DFMT_UNKNOWN when it cannot be read.
    D3DFORMAT displayFormat() const;

    /// A device on the first adapter, or null after a failure has been logged.
    ComPtr<IDirect3DDevice9> createDevice(D3DPRESENT_PARAMETERS parameters) const;

private:
    ComPtr<IDirect3D9> direct3d_;
    ComPtr<IDirect3D9Ex> direct3dEx_;
};

/// The loader of the process, made by the first call that does not throw.
const Direct3dLoader& getDirect3d();

} // namespace tervane
