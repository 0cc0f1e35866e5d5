#pragma once

#include <memory>
#include <string>

namespace tervane::test {

/// Makes the platform trust the authority of this PEM file for as long as the result lives.
[[nodiscard]] std::shared_ptr<const void> addToSystemRoots(const std::string& caFile);

} // namespace tervane::test
