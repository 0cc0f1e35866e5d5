#include "tvcore/p2p/ice/session_description.h"

#include "tvcore/core/log.h"
#include "tvcore/core/string_section.h"

#include <array>
#include <limits>
#include <sstream>
#include <utility>

namespace tervane::ice {

namespace {

using ObfuscationType = DataObfuscator::Type;

const Logger logger = getLogger("iceformat");

constexpr std::string_view kPasswordKey = "password";

void writeObfuscationTypes(std::ostream& out, const std::vector<ObfuscationType>& types)
{
    out << "obfuscate=";
    const char* separator = "";
    for (const ObfuscationType type : types) {
        if (type == ObfuscationType::None)
            continue;
        out << std::exchange(separator, ",");
        if (type == ObfuscationType::Pad32)
            out << "pad32";
        else
            out << static_cast<std::uint32_t>(type);
    }
    out << '\n';
}

CandidateType parseCandidateType(StringSection text)
{
    if (text == "host")
        return CandidateType::Host;
    if (text == "srflx")
        return CandidateType::ServerReflexive;
    if (text == "prflx")
        return CandidateType::PeerReflexive;
    if (text == "relay")
        return CandidateType::Relayed;
    throw BadFormatError("Invalid candidate type");
}

bool rejectCandidate(StringSection value)
{
    CORVA_LOG(logger, Notice, "Invalid candidate line: '%s'", maskPasswords(value));
    return false;
}

bool readCandidate(StringSection value, CandidateList& candidates)
{
    std::array<StringSection, 8> fields;
    StringSection rest = value;
    for (StringSection& field : fields)
        rest.splitOnce(field, ' ');
    const auto& [foundation, component, transport, priorityText, host, portText, typeWord, typeText] = fields;

    if (typeText.empty()) {
        CORVA_LOG(logger, Notice, "Candidate type string is empty: '%s'", maskPasswords(value));
        return false;
    }
    if (component != "1" || !equalsIgnoreCase(transport, "UDP") || typeWord != "typ")
        return rejectCandidate(value);

    const auto priority = static_cast<std::uint32_t>(parseInteger(priorityText));
    const auto port = static_cast<std::uint32_t>(parseInteger(portText));
    if (port > std::numeric_limits<std::uint16_t>::max())
        return rejectCandidate(value);

    const CandidateType type = parseCandidateType(typeText);
    const int family = host.find(':') == StringSection::npos ? kFamilyIpv4 : kFamilyIpv6;
    const SocketAddress address(family, host.toString(), static_cast<std::uint16_t>(port));

    Candidate& candidate = *candidates.emplace_back(std::make_shared<Candidate>(type, address));
    candidate.priority = priority;
    candidate.foundation = foundation;
    return true;
}

void readObfuscationTypes(StringSection value, std::vector<ObfuscationType>& types)
{
    for (const StringSection name : StringTokenizer(value, ',')) {
        const auto type = parseObfuscationType(name);
        if (type && *type != ObfuscationType::None)
            types.push_back(*type);
    }
}

bool readCredential(StringSection value, std::string& credential, const char* name)
{
    if (value.empty()) {
        CORVA_LOG(logger, Notice, "Empty %s line", name);
        return false;
    }
    credential = value;
    return true;
}

bool readLine(StringSection line, SessionDescription& description)
{
    StringSection key;
    StringSection value = line;
    if (!value.splitOnce(key, '=')) {
        CORVA_LOG(logger, Notice, "ICE session line has no '=' char: '%s'", line);
        return false;
    }
    key.trim();
    value.trim();

    if (key == "candidate")
        return readCandidate(value, description.candidates);
    if (key == "userfrag")
        return readCredential(value, description.ufrag, "user frag");
    if (key == kPasswordKey)
        return readCredential(value, description.password, "password");
    if (key == "obfuscate")
        readObfuscationTypes(value, description.obfuscationTypes);
    return true;
}

} // namespace

std::string writeSessionDescription(const CandidateList& candidates, std::string_view ufrag, std::string_view password,
                                    const std::vector<ObfuscationType>& obfuscationTypes)
{
    std::ostringstream out;
    // The host's global locale might group the digits.
    out.imbue(std::locale::classic());
    for (const CandidatePtr& candidate : candidates) {
        out << "candidate=" << candidate->foundation << " 1 UDP " << candidate->priority << ' '
            << candidate->address.hostText() << ' ' << candidate->address.port() << " typ " << candidate->type << '\n';
    }
    out << "userfrag=" << ufrag << '\n' << kPasswordKey << '=' << password << '\n';
    if (!obfuscationTypes.empty())
        writeObfuscationTypes(out, obfuscationTypes);
    return out.str();
}

bool readSessionDescription(std::string_view text, SessionDescription& description)
{
    description = {};
    for (const StringSection line : StringTokenizer(text, '\n')) {
        if (!readLine(line, description))
            return false;
    }
    return true;
}

std::optional<ObfuscationType> parseObfuscationType(std::string_view text)
{
    if (equalsIgnoreCase(text, "none"))
        return ObfuscationType::None;
    if (equalsIgnoreCase(text, "pad32"))
        return ObfuscationType::Pad32;
    return std::nullopt;
}

std::string maskPasswords(std::string_view text)
{
    std::string masked;
    for (StringSection rest = text; !rest.empty();) {
        StringSection line;
        const bool terminated = rest.splitOnce(line, '\n');

        // The key is sought anywhere in the line, since a text with other line ends is all one line.
        const std::size_t equals = line.find('=', line.find(kPasswordKey));
        if (equals == StringSection::npos)
            masked += line;
        else
            masked.append(line.substr(0, equals)).append("=***");
        if (terminated)
            masked += '\n';
    }
    return masked;
}

} // namespace tervane::ice
