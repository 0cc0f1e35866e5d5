#include "tvcore/p2p/ice/candidate.h"

#include "tvcore/core/enum_names.h"

#include <algorithm>

namespace tervane::ice {

namespace {

std::uint32_t typePreference(CandidateType type)
{
    switch (type) {
    case CandidateType::Host: return 126;
    case CandidateType::PeerReflexive: return 110;
    case CandidateType::ServerReflexive: return 100;
    default: return 0;
    }
}

} // namespace

std::ostream& operator<<(std::ostream& out, CandidateType type)
{
    return printEnum(out, type,
                     {{CandidateType::Host, "host"},
                      {CandidateType::ServerReflexive, "srflx"},
                      {CandidateType::PeerReflexive, "prflx"},
                      {CandidateType::Relayed, "relay"}});
}

Candidate::Candidate(CandidateType type, const SocketAddress& address, const CandidatePtr& base)
    : type(type), address(address), base(base), localPreference(base ? base->localPreference : 0)
{}

SocketAddress Candidate::getBaseAddress() const
{
    const CandidatePtr host = base.lock();
    return host ? host->address : address;
}

std::ostream& operator<<(std::ostream& out, const Candidate& candidate)
{
    out << candidate.type << " : " << candidate.address << " : (STUN) " << candidate.stunServer;
    if (const CandidatePtr base = candidate.base.lock())
        out << " : (base) " << static_cast<const void*>(base.get());
    return out;
}

std::uint32_t candidatePriority(CandidateType type, std::uint32_t localPreference)
{
    // RFC 8445 would end in 255 for the first component. Recorders use 1, and both ends must rank alike.
    return (typePreference(type) << 24) + (localPreference << 8) + 1;
}

std::string makeFoundation(const Candidate& candidate)
{
    std::string foundation = "UDP_" + std::to_string(static_cast<int>(candidate.type)) + "_" +
                             candidate.getBaseAddress().toString() + "_" + candidate.stunServer.toString();
    // An unresolved server prints with a space, which would shift the fields of a candidate line.
    std::ranges::replace(foundation, ' ', '_');
    return foundation;
}

CandidatePtr findCandidate(const CandidateList& candidates, const SocketAddress& address)
{
    const auto match = std::ranges::find(candidates, address, &Candidate::address);
    return match == candidates.end() ? nullptr : *match;
}

} // namespace tervane::ice
