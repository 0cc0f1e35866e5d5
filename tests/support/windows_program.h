#pragma once

#include <windows.h>

#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace tervane::test {

/// A Windows program that a test runs, and that is ended when this object goes. Its standard error is the test's.
class WindowsProgram {
public:
    /// Throws when the program cannot be started.
    explicit WindowsProgram(const std::vector<std::string>& command)
    {
        std::string line;
        for (const auto& word : command)
            line += '"' + word + "\" ";
        STARTUPINFOA startup{};
        startup.cb = sizeof startup;
        if (!CreateProcessA(nullptr, line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &process_))
            throw std::runtime_error("Cannot start " + command.at(0));
    }

    WindowsProgram(const WindowsProgram&) = delete;
    WindowsProgram& operator=(const WindowsProgram&) = delete;

    ~WindowsProgram()
    {
        TerminateProcess(process_.hProcess, 1);
        CloseHandle(process_.hThread);
        CloseHandle(process_.hProcess);
    }

    /// The exit code, or nothing when the program is still running after two minutes.
    std::optional<DWORD> wait() const
    {
        DWORD code = 0;
        if (WaitForSingleObject(process_.hProcess, 120'000) != WAIT_OBJECT_0 ||
            !GetExitCodeProcess(process_.hProcess, &code))
            return std::nullopt;
        return code;
    }

private:
    PROCESS_INFORMATION process_{};
};

} // namespace tervane::test
