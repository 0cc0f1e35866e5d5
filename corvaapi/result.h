#pragma once

#include "corvaapi/include/corvaapi.h"

#include <cstdint>
#include <exception>
#include <stdexcept>

namespace tervane {

enum class WebClientError : std::uint32_t;

namespace corvaapi {

/// Ends a function of the C interface with this result, and without a log line.
class CorvaException : public std::runtime_error {
public:
    explicit CorvaException(CorvaResult code) : std::runtime_error("Corva exception"), code_(code) {}

    CorvaResult code() const { return code_; }

private:
    CorvaResult code_;
};

/// Throws CORVA_ERR_INVALID_ARGUMENT unless the host's arguments are valid.
inline void requireArgument(bool valid)
{
    if (!valid)
        throw CorvaException(CORVA_ERR_INVALID_ARGUMENT);
}

/// An exception that has no code of its own is logged with the name of the function that it has reached.
CorvaResult mapExceptionToResult(const std::exception& exception, const char* functionName) noexcept;

/// For a status outside 2xx.
CorvaResult httpStatusToResult(std::uint32_t status);

/// For a request that has failed; never CORVA_OK.
CorvaResult webErrorToResult(WebClientError error);

} // namespace corvaapi
} // namespace tervane
