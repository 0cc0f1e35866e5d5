#pragma once

#include "tvcore/p2p/ice/candidate_pair.h"

#include <vector>

namespace tervane::ice {

enum class CheckListState { New = 0, Running = 1, Completed = 2, Failed = 3 };

/// The pairs that a session checks, highest priority first. Searches give the first match, or null.
class CheckList {
public:
    CheckList() = default;
    /// Pairs the candidates of equal family, keeps the best 20 distinct paths and sets the first pair of each
    /// foundation waiting.
    CheckList(const CandidateList& local, const CandidateList& remote, bool controlling);

    const std::vector<CandidatePairPtr>& pairs() const { return pairs_; }

    CheckListState state() const { return state_; }
    void setState(CheckListState state) { state_ = state; }

    CandidatePtr findLocalCandidate(const SocketAddress& address) const;
    /// Compares the candidates' identities, not their addresses.
    CandidatePairPtr findPair(const CandidatePtr& local, const CandidatePtr& remote) const;
    CandidatePairPtr firstWaitingPair() const;
    CandidatePairPtr firstFrozenPair() const;

    /// Whether every pair has succeeded or failed.
    bool allChecksComplete() const;

    /// The pair goes behind all pairs of its priority.
    void insertPair(CandidatePairPtr pair);

private:
    void prune();
    void setInitialStates();

    std::vector<CandidatePairPtr> pairs_;
    CheckListState state_ = CheckListState::New;
};

} // namespace tervane::ice
