#pragma once

#include "tvcore/core/cancelable_task.h"
#include "tvcore/p2p/ice/candidate.h"

#include <cstdint>
#include <iosfwd>
#include <memory>
#include <string>

namespace tervane::ice {

enum class PairState { Frozen = 0, Waiting = 1, InProgress = 2, Succeeded = 3, Failed = 4 };

/// A possible path between the two ends, and how far its check has come.
struct CandidatePair {
    CandidatePtr local;
    CandidatePtr remote;
    std::uint64_t priority = 0;
    std::string foundation;
    PairState state = PairState::Frozen;
    /// A check from the peer has already caused one of ours.
    bool restarted = false;
    /// The controlling peer has chosen this pair.
    bool nominated = false;
    TaskHandle pendingCheck;
};

using CandidatePairPtr = std::shared_ptr<CandidatePair>;

/// Both ends of a session compute the same priority for a pair.
CandidatePairPtr makeCandidatePair(CandidatePtr local, CandidatePtr remote, bool controlling);

std::ostream& operator<<(std::ostream& out, const CandidatePair& pair);

} // namespace tervane::ice
