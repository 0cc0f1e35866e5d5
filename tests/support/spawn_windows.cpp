/*
 * Starts a program through CreateProcessA, with each word in quotes, and returns a function that
 * does nothing.
 */
#include "tests/support/spawn.h"

#include <stdexcept>
#include <windows.h>

namespace tervane::test {

std::function<void()> spawn(const std::vector<std::string>& command)
{
    // A word may hold blanks, but a quote inside it would end it early.
    std::string line;
    for (const auto& word : command)
        line += '"' + word + "\" ";

    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    if (!CreateProcessA(command[0].c_str(), line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                        &process))
        throw std::runtime_error("Cannot start " + command[0]);
    return [] {};
}

} // namespace tervane::test
