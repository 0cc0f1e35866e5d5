#pragma once

#include <stdexcept>
#include <string>

namespace tervane {

/// A JSON value was used as something that it is not.
class JsonError : public std::runtime_error {
public:
    explicit JsonError(const char* expression) : std::runtime_error(std::string("JSON check failed: ") + expression) {}
};

} // namespace tervane
