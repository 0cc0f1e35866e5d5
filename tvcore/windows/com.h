#pragma once

#include "tvcore/core/log.h"

#include <windows.h>
#include <wrl/client.h>

#include <cstdint>

namespace tervane {

using Microsoft::WRL::ComPtr;

/// A result in the form in which it is logged and documented: as an unsigned number.
inline std::uint32_t hresultCode(HRESULT result)
{
    return static_cast<std::uint32_t>(result);
}

/// Whether a call succeeded. If not, the format is logged at NOTICE with the result as its one value.
inline bool succeededOrLog(HRESULT result, const Logger& logger, const char* format)
{
    if (FAILED(result))
        CORVA_LOG(logger, Notice, format, hresultCode(result));
    return SUCCEEDED(result);
}

/// QueryInterface for the DirectX interfaces, whose headers tie no identifier to the type.
template <typename Interface>
HRESULT queryInterface(IUnknown& object, const IID& id, ComPtr<Interface>& result)
{
    return object.QueryInterface(id, reinterpret_cast<void**>(result.ReleaseAndGetAddressOf()));
}

} // namespace tervane
