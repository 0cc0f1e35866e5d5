#include "tests/support/peer_process.h"

#include "tests/support/files.h"
#include "tests/support/spawn.h"

#include <array>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/udp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>
#include <optional>
#include <random>
#include <stdexcept>
#include <thread>

namespace tervane::test {
namespace {

namespace asio = boost::asio;
using asio::ip::tcp;
using asio::ip::udp;
using boost::system::error_code;

constexpr std::chrono::minutes kPatience{2};
const auto kLoopback = asio::ip::address_v4::loopback();

} // namespace

/// The connection to peer_host.py, which describes the messages.
struct PeerProcess::Channel {
    explicit Channel(const std::vector<std::string>& command) : name(command.at(0))
    {
        std::string words;
        for (const auto& word : command)
            words += word + '\0';
        const TempDir folder;
        writeFile(folder.file("command"), words);

        tcp::acceptor acceptor(io, {kLoopback, 0});
        reap = spawn({kPython, "-IS", sourcePath("tests/support/peer_host.py"),
                      std::to_string(acceptor.local_endpoint().port()), folder.file("command")});
        await([&](auto done) { acceptor.async_accept(socket, done); });
        socket.set_option(tcp::no_delay(true));
        receive();
    }

    ~Channel()
    {
        // The other side closes only when the program is gone, so its ports are free again after this.
        error_code error;
        socket.shutdown(tcp::socket::shutdown_send, error);
        std::array<char, 4096> rest;
        while (!error)
            socket.read_some(asio::buffer(rest), error);
        reap();
    }

    void await(auto start)
    {
        std::optional<error_code> result;
        start([&result](error_code error, auto...) { result = error; });
        io.restart();
        io.run_for(kPatience);
        if (!result) {
            io.stop();
            socket.close();
            throw std::runtime_error("Timed out waiting for " + name);
        }
        if (*result)
            throw std::runtime_error("Lost touch with " + name + ": " + result->message());
    }

    void send(char kind, std::string_view body = {})
    {
        std::string message(1, kind);
        for (int shift = 24; shift >= 0; shift -= 8)
            message += static_cast<char>(body.size() >> shift);
        message += body;
        asio::write(socket, asio::buffer(message));
    }

    void receive()
    {
        std::array<unsigned char, 5> head;
        await([&](auto done) { asio::async_read(socket, asio::buffer(head), done); });
        std::string body(head[1] << 24 | head[2] << 16 | head[3] << 8 | head[4], '\0');
        await([&](auto done) { asio::async_read(socket, asio::buffer(body), done); });
        switch (head[0]) {
        case 'F': throw std::runtime_error("Cannot start " + name + ": " + body);
        case 'O': output += body; break;
        case 'E': outputEnded = true; break;
        case 'X': exitCode = std::stoi(body); break;
        }
    }

    std::string name;
    asio::io_context io;
    tcp::socket socket{io};
    std::function<void()> reap;
    std::string output;
    bool outputEnded = false;
    std::optional<int> exitCode;
};

PeerProcess::PeerProcess(const std::vector<std::string>& command) : channel_(std::make_unique<Channel>(command)) {}

PeerProcess::~PeerProcess() = default;

std::string PeerProcess::readLine()
{
    auto& output = channel_->output;
    while (output.find('\n') == std::string::npos) {
        if (channel_->outputEnded)
            throw std::runtime_error("The output of " + channel_->name + " ended: " + output);
        channel_->receive();
    }
    auto line = output.substr(0, output.find('\n'));
    output.erase(0, line.size() + 1);
    return line;
}

std::string PeerProcess::readAll()
{
    while (!channel_->outputEnded)
        channel_->receive();
    return std::exchange(channel_->output, {});
}

void PeerProcess::write(std::string_view input)
{
    channel_->send('I', input);
}

void PeerProcess::closeInput()
{
    channel_->send('C');
}

void PeerProcess::signal(std::string_view name)
{
    channel_->send('K', name);
}

int PeerProcess::wait()
{
    while (!channel_->exitCode)
        channel_->receive();
    return *channel_->exitCode;
}

std::string runTool(const std::vector<std::string>& command, std::string_view input)
{
    PeerProcess tool(command);
    tool.write(input);
    tool.closeInput();
    auto output = tool.readAll();
    if (const int code = tool.wait(); code != 0)
        throw std::runtime_error(command[0] + " exited with " + std::to_string(code) + "\n" + output);
    return output;
}

std::uint16_t freePort()
{
    // Both ranges lie below the ports of outgoing connections. Holding a UDP port of the second range is the claim on
    // its partner in the first.
    constexpr int kFirstPort = 10000;
    constexpr int kRangeSize = 10000;
    static asio::io_context io;
    static std::vector<udp::socket> claims;

    std::random_device random;
    for (int attempt = 0; attempt < 1000; ++attempt) {
        const auto port = static_cast<std::uint16_t>(kFirstPort + random() % kRangeSize);
        try {
            udp::socket claim(io, {kLoopback, static_cast<std::uint16_t>(port + kRangeSize)});
            const udp::socket datagramProbe(io, {kLoopback, port});
            const tcp::acceptor streamProbe(io, {kLoopback, port}, false);
            claims.push_back(std::move(claim));
            return port;
        } catch (const boost::system::system_error&) {
        }
    }
    throw std::runtime_error("No free port");
}

void waitForPort(std::uint16_t port)
{
    asio::io_context io;
    const auto deadline = std::chrono::steady_clock::now() + kPatience;
    while (std::chrono::steady_clock::now() < deadline) {
        error_code error;
        tcp::socket(io).connect({kLoopback, port}, error);
        if (!error)
            return;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    throw std::runtime_error("Nothing listens on port " + std::to_string(port));
}

} // namespace tervane::test
