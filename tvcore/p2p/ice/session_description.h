#pragma once

#include "tvcore/p2p/data_obfuscator.h"
#include "tvcore/p2p/ice/candidate.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tervane::ice {

/// What the two ends of a session tell each other before the checks. As text it is lines of "key=value":
///
///     candidate=<foundation> 1 UDP <priority> <address> <port> typ <host|srflx|prflx|relay>
///     userfrag=<user fragment>
///     password=<password>
///     obfuscate=<type>,<type>
struct SessionDescription {
    CandidateList candidates;
    std::string ufrag;
    std::string password;
    std::vector<DataObfuscator::Type> obfuscationTypes;
};

std::string writeSessionDescription(const CandidateList& candidates, std::string_view ufrag, std::string_view password,
                                    const std::vector<DataObfuscator::Type>& obfuscationTypes);

/// Requires no line and ignores unknown keys. A bad line is logged and gives false, except that a bad number or
/// candidate type throws BadFormatError and a bad address std::invalid_argument.
bool readSessionDescription(std::string_view text, SessionDescription& description);

/// "none" or "pad32", in any case.
std::optional<DataObfuscator::Type> parseObfuscationType(std::string_view text);

/// The text, well-formed or not, as it may be logged: without the values of its passwords.
std::string maskPasswords(std::string_view text);

} // namespace tervane::ice
