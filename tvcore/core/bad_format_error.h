#pragma once

#include <stdexcept>

namespace tervane {

/// Input from outside does not have the form that it should.
class BadFormatError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

} // namespace tervane
