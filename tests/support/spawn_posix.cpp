/*
 * Starts a program by posix_spawn with the test's environment and standard streams, and returns
 * the call that reaps it.
 */
#include "tests/support/spawn.h"

#include <spawn.h>
#include <stdexcept>
#include <sys/wait.h>
#include <unistd.h>

namespace tervane::test {

std::function<void()> spawn(const std::vector<std::string>& command)
{
    std::vector<char*> arguments;
    for (const auto& word : command)
        arguments.push_back(const_cast<char*>(word.c_str()));
    arguments.push_back(nullptr);

    // An inherited socket would stay open after the test has closed it.
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);
    pid_t child = 0;
    // The error is the return value, not errno. The arguments point into the caller's strings,
    // which outlive this call.
    const int error = posix_spawn(&child, arguments[0], &actions, nullptr, arguments.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (error != 0)
        throw std::runtime_error("Cannot start " + command[0]);
    // Blocks until the child has ended.
    return [child] { waitpid(child, nullptr, 0); };
}

} // namespace tervane::test
