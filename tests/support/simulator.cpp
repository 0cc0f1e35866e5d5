/*
 * Drives the simulator script as a child process: the constructor builds a command line that every
 * later start reuses, and most control methods become tab-separated commands on the script's
 * standard input. They all pass through command(), which writes one line and reads the answer up
 * to an empty line, so one exchange is over before the next begins. Bulky bytes travel through one
 * shared transfer file instead, which is written before a command or read after it. setMuted, kill
 * and restart act on the process itself.
 */
#include "tests/support/simulator.h"

#include <algorithm>
#include <stdexcept>

namespace tervane::test {
namespace {

std::string span(std::uint64_t start, std::uint64_t end)
{
    return std::to_string(start / Simulator::kSecond) + ":" + std::to_string(end / Simulator::kSecond);
}

} // namespace

Simulator::Simulator(std::vector<std::string> options) : commandLine_{kPython, sourcePath("simulator"), "--journal"}
{
    const auto byDefault = [&](const std::string& option, const std::vector<std::string>& values) {
        if (std::ranges::find(options, option) != options.end())
            return;
        // An option that the caller names drops all default values of it: passing one --camera
        // leaves out both cameras below.
        for (const auto& value : values)
            commandLine_.insert(commandLine_.end(), {option, value});
    };
    const auto picture = ",size=" + std::to_string(kWidth) + "x" + std::to_string(kHeight) + ",bitrate=200k";
    byDefault("--login", {std::string(kUser) + ":" + kPassword});
    byDefault("--api-port", {std::to_string(apiPort_)});
    byDefault("--stream-port", {std::to_string(streamPort_)});
    byDefault("--camera", {"Front door,audio=g711" + picture, "Yard,scene=testsrc" + picture});
    // Gives 1700000000:1700000020 and 1700000100:1700000120, in whole seconds.
    byDefault("--recording", {span(kRecordingStart, kGapStart), span(kGapEnd, kRecordingEnd)});
    byDefault("--loop", {"4"});
    byDefault("--cache", {buildPath("simulator-footage")});
    commandLine_.insert(commandLine_.end(), options.begin(), options.end());
    restart();
}

void Simulator::kill()
{
    process_.reset();
}

void Simulator::restart(WebApi webApi)
{
    std::vector<std::string> commandLine = commandLine_;
    if (webApi == WebApi::Later)
        commandLine.push_back("--web-api-down");
    // Replacing the old process ends it before the new one takes the same ports. The line read
    // next is the program's first output; left unread, it would be taken for the answer to the
    // first command.
    process_.emplace(commandLine);
    process_->readLine();
}

void Simulator::startWebApi()
{
    command({"web-api-up"});
}

void Simulator::setMuted(bool muted)
{
    process_.value().signal(muted ? "STOP" : "CONT");
}

std::vector<std::string> Simulator::journal(const std::string& part)
{
    auto lines = command({"journal"});
    std::erase_if(lines, [&](const std::string& line) { return line.find(part) == std::string::npos; });
    return lines;
}

void Simulator::arrangeReply(const std::string& part, int status, const std::string& body, Ending ending)
{
    writeFile(transferFile_, body);
    // In the order of Ending, whose value is the index.
    const char* endings[] = {"whole", "cut", "stall"};
    command({"reply", part, std::to_string(status), transferFile_, endings[static_cast<int>(ending)]});
}

void Simulator::forgetArrangedReplies()
{
    command({"forget"});
}

void Simulator::dropStreams()
{
    command({"drop"});
}

void Simulator::setBusy(double seconds, int status)
{
    command({"busy", std::to_string(seconds), std::to_string(status)});
}

void Simulator::setDark(double seconds)
{
    command({"dark", std::to_string(seconds)});
}

void Simulator::setClockOffset(double seconds)
{
    command({"clock", std::to_string(seconds)});
}

void Simulator::setNotFoundDelay(const std::string& camera, double seconds)
{
    command({"notfound", camera, std::to_string(seconds)});
}

void Simulator::inject(const std::string& bytes)
{
    writeFile(transferFile_, bytes);
    command({"inject", transferFile_});
}

std::string Simulator::payload(const std::string& camera, int track, std::uint64_t time)
{
    command({"payload", camera, std::to_string(track), std::to_string(time), transferFile_});
    return readFile(transferFile_);
}

std::string Simulator::picture(const std::string& camera, std::uint64_t time)
{
    command({"picture", camera, std::to_string(time), transferFile_});
    return readFile(transferFile_);
}

std::vector<std::string> Simulator::command(const std::vector<std::string>& words)
{
    std::string line;
    for (const auto& word : words)
        line += word + '\t';
    // The last tab becomes the newline: "dark" and "0.000000" are sent as dark, tab, 0.000000,
    // newline. A tab or newline inside a word would break the command up.
    line.back() = '\n';
    // value() throws after kill(), until a restart.
    process_.value().write(line);

    std::vector<std::string> answer;
    while (!(line = process_->readLine()).empty())
        answer.push_back(line);
    if (!answer.empty() && answer.front().starts_with("error: "))
        throw std::runtime_error("The simulator's command " + words.front() + " gave an " + answer.front());
    return answer;
}

} // namespace tervane::test
