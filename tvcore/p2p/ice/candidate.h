#pragma once

#include "tvcore/net/socket_address.h"

#include <cstdint>
#include <iosfwd>
#include <memory>
#include <string>
#include <vector>

namespace tervane::ice {

/// Relayed candidates only ever come from a peer.
enum class CandidateType : std::int32_t { Host = 0, ServerReflexive = 1, PeerReflexive = 2, Relayed = 3 };

/// Prints the name that session descriptions use.
std::ostream& operator<<(std::ostream& out, CandidateType type);

inline constexpr std::uint32_t kMaxLocalPreference = 65535;

struct Candidate;
using CandidatePtr = std::shared_ptr<Candidate>;
using CandidateList = std::vector<CandidatePtr>;

/// An address at which one end of an ICE session may be reached.
struct Candidate {
    /// Takes its local preference from the base.
    Candidate(CandidateType type, const SocketAddress& address, const CandidatePtr& base = nullptr);

    /// The address of the socket that sends for this candidate: the base's while that exists, else its own.
    SocketAddress getBaseAddress() const;

    CandidateType type;
    SocketAddress address;
    /// Invalid for remote candidates, and when the server's name could not be resolved.
    SocketAddress stunServer;
    /// The host candidate behind a reflexive candidate of our own.
    std::weak_ptr<Candidate> base;
    std::uint32_t priority = 0;
    std::uint32_t localPreference = 0;
    std::string foundation;
};

std::ostream& operator<<(std::ostream& out, const Candidate& candidate);

std::uint32_t candidatePriority(CandidateType type, std::uint32_t localPreference);

/// Equal for candidates of one type, base and STUN server. Never holds a space.
std::string makeFoundation(const Candidate& candidate);

/// The first candidate with that address, or null.
CandidatePtr findCandidate(const CandidateList& candidates, const SocketAddress& address);

} // namespace tervane::ice
