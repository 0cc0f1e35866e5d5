#pragma once

#include <exception>

namespace tervane {

/// The text of the exception being handled, for the log line of a `catch (...)` block. It is valid inside that block.
inline const char* currentExceptionText() noexcept
{
    try {
        throw;
    } catch (const std::exception& error) {
        return error.what();
    } catch (...) {
        return "unknown exception";
    }
}

} // namespace tervane
