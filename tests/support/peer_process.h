#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace tervane::test {

/// The interpreter that sees Debian's Python packages.
inline constexpr const char* kPython = "/usr/bin/python3";

/// A Linux program (a server, ffmpeg, a script) run by a test, in the same way on Linux and under Wine.
///
/// The program and its children are killed when this object goes, or when the test process dies. Its standard error is
/// the test's. Calls block without running any event loop, and throw when the program keeps them waiting for two
/// minutes.
class PeerProcess {
public:
    /// The first word is looked up on the PATH and in /usr/sbin. Throws when the program cannot be started.
    explicit PeerProcess(const std::vector<std::string>& command);
    ~PeerProcess();

    /// The next line of standard output, without its newline. Throws when the output ends first.
    std::string readLine();
    /// Everything up to the end of standard output.
    std::string readAll();

    void write(std::string_view input);
    void closeInput();

    /// Sends a signal ("KILL", "TERM", "STOP", "CONT") to the program and its children.
    void signal(std::string_view name);
    /// Waits for the program's end: its exit code, or minus the number of the signal that ended it.
    int wait();

private:
    struct Channel;
    std::unique_ptr<Channel> channel_;
};

/// Runs a program to its end and returns its standard output. Throws unless it exits with 0.
std::string runTool(const std::vector<std::string>& command, std::string_view input = {});

/// A loopback port that is free for TCP and UDP, for servers that cannot choose their own. No other test process is
/// given the same port while this one lives, and the system does not hand it to an outgoing connection.
std::uint16_t freePort();

/// Waits until a server accepts TCP connections on this loopback port (by making one).
void waitForPort(std::uint16_t port);

} // namespace tervane::test
