/*
 * Translates between raw bytes and a Script, and runs a target on the result. makeInput writes
 * what the Script constructor reads, but sets only the variant and the steps and leaves the other
 * settings at zero.
 */
#include "tests/fuzz/target.h"

#include "tvcore/core/log.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace tervane::test::fuzz {

namespace {

constexpr std::string_view kSeparator = "~~";
constexpr std::size_t kRepeats = 48;
/// More than the largest receive buffer holds.
constexpr std::size_t kMaxRepeatedBytes = 80'000;
/// Keeps a long input from being read byte by byte.
constexpr std::size_t kMaxReceives = 400;
constexpr std::size_t kReceiveSizes[] = {SIZE_MAX, 1, 7, 1000};
constexpr unsigned kVariantShift = 5;

} // namespace

Script::Script(std::string_view input)
{
    // From the lowest bit: one for logs, two for the receive size, one for the end, one for the
    // sends, three for the variant. So 101 means logs, 7 bytes a receive and variant 3.
    const unsigned settings = input.empty() ? 0 : static_cast<unsigned char>(input.front());
    std::size_t total = 0;
    for (std::size_t start = 1; start < input.size();) {
        // For the last step find gives npos, and substr cuts the huge count down to what is left.
        const std::string_view bytes = input.substr(start + 1, input.find(kSeparator, start + 1) - start - 1);
        Step& step = steps.emplace_back(Step{input[start], std::string(bytes)});
        // Checked before each copy, so the limit can be passed by one: 3000 bytes alone become 27
        // copies, or 81,000 bytes.
        for (std::size_t i = 1; step.action == '*' && i < kRepeats && total + step.bytes.size() < kMaxRepeatedBytes;
             ++i)
            step.bytes += bytes;
        total += step.bytes.size();
        start += 1 + bytes.size() + kSeparator.size();
    }

    logs = settings & 1;
    // With 80,000 bytes in all, a size of 1 is raised to 200.
    maxReceiveSize = std::max(kReceiveSizes[settings >> 1 & 3], total / kMaxReceives);
    endComesWithLastBytes = settings & 8;
    sendsAtOnce = settings & 16;
    variant = settings >> kVariantShift;
}

std::string Script::joined() const
{
    std::string bytes;
    for (const Step& step : steps)
        bytes += step.bytes;
    return bytes;
}

std::string makeInput(unsigned variant, const std::vector<std::string>& steps)
{
    std::string input(1, static_cast<char>(variant << kVariantShift));
    for (const std::string& step : steps)
        input.append(input.size() == 1 ? "" : kSeparator).append(step);
    return input;
}

void require(bool condition, const char* claim)
{
    if (condition)
        return;
    std::fprintf(stderr, "Not true: %s\n", claim);
    std::abort();
}

bool Target::run(std::string_view input) const
{
    const Script script(input);
    setRootLogLevel(script.logs ? log::Level::Spam : log::Level::Fatal);
    return play(script);
}

} // namespace tervane::test::fuzz
