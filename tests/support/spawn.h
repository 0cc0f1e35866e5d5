#pragma once

#include <functional>
#include <string>
#include <vector>

namespace tervane::test {

/// Starts a Linux program, given by its full path, with no way to talk to it: under Wine there is neither a handle nor
/// a pipe to one. The result is to be called once the program is known to be ending.
std::function<void()> spawn(const std::vector<std::string>& command);

} // namespace tervane::test
