#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace tervane::test::fuzz {

/// A fuzzer's input, read as what a peer does. The first byte holds the settings. Steps follow, with "~~" between them:
/// each is one letter that says what happens, and the bytes that go with it. So the fuzzer chooses where a stream is
/// cut, and a finding can be read in a text editor.
struct Script {
    struct Step {
        char action;
        std::string bytes;
    };

    /// The letter '*' repeats its bytes, so that a short input can overrun the limits of a buffer or a queue.
    explicit Script(std::string_view input);

    /// The bytes of all steps.
    std::string joined() const;

    /// Formats every log line, which is slow but reads the peer's bytes too.
    bool logs = false;
    // How the sockets behave; see ScriptedSocket.
    std::size_t maxReceiveSize = 0;
    bool endComesWithLastBytes = false;
    bool sendsAtOnce = false;
    /// From 0 to 7, for the target to interpret.
    unsigned variant = 0;
    std::vector<Step> steps;
};

/// The input for these steps, each of which begins with its letter.
std::string makeInput(unsigned variant, const std::vector<std::string>& steps);

/// Aborts unless the condition holds. An exception could be swallowed by the code under test.
void require(bool condition, const char* claim);

struct Target {
    /// Runs one input. Returns whether the peer was understood to the end, as it must be for every seed.
    bool run(std::string_view input) const;

    const char* name;
    bool (*play)(const Script& script);
    std::vector<std::string> (*seeds)();
};

extern const Target kHttpTarget;
extern const Target kHttpBodyTarget;
extern const Target kWebSocketTarget;
extern const Target kStreamTarget;
extern const Target kStunTarget;
extern const Target kDescriptionTarget;
extern const Target kRelayTarget;
extern const Target kJsonTarget;

inline constexpr const Target* kTargets[] = {&kHttpTarget, &kHttpBodyTarget,    &kWebSocketTarget, &kStreamTarget,
                                             &kStunTarget, &kDescriptionTarget, &kRelayTarget,     &kJsonTarget};

} // namespace tervane::test::fuzz
