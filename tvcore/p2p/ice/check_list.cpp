#include "tvcore/p2p/ice/check_list.h"

#include "tvcore/core/log.h"

#include <algorithm>
#include <set>
#include <string_view>

namespace tervane::ice {

namespace {

const Logger logger = getLogger("icechecklist");

constexpr std::size_t kMaxInitialPairs = 20;

template <typename Predicate>
CandidatePairPtr firstPair(const std::vector<CandidatePairPtr>& pairs, Predicate matches)
{
    const auto match = std::ranges::find_if(pairs, [&](const auto& pair) { return matches(*pair); });
    return match == pairs.end() ? nullptr : *match;
}

/// Nothing can be sent from a reflexive address, only from the socket behind it. False when that is gone.
bool replaceReflexiveWithBase(CandidatePair& pair)
{
    if (pair.local->type != CandidateType::ServerReflexive)
        return true;
    CandidatePtr base = pair.local->base.lock();
    if (!base)
        return false;
    CORVA_LOG(logger, Debug, "Replacing local part of %s with %s", pair, base->address);
    pair.local = std::move(base);
    return true;
}

} // namespace

CheckList::CheckList(const CandidateList& local, const CandidateList& remote, bool controlling)
{
    for (const CandidatePtr& ours : local) {
        for (const CandidatePtr& theirs : remote) {
            if (ours->address.family() != theirs->address.family())
                continue;
            CandidatePairPtr pair = makeCandidatePair(ours, theirs, controlling);
            CORVA_LOG(logger, Debug, "Adding candidate pair %s", *pair);
            insertPair(std::move(pair));
        }
    }
    prune();
    if (pairs_.size() > kMaxInitialPairs)
        pairs_.resize(kMaxInitialPairs);
    setInitialStates();
}

void CheckList::prune()
{
    std::vector<CandidatePairPtr> sendable;
    for (const CandidatePairPtr& pair : pairs_) {
        if (replaceReflexiveWithBase(*pair))
            sendable.push_back(pair);
        else
            CORVA_LOG(logger, Debug, "Pruning invalid pair %s", *pair);
    }

    pairs_.clear();
    for (const CandidatePairPtr& pair : sendable) {
        const auto samePath = [&](const CandidatePair& earlier) {
            return earlier.local->address == pair->local->address && earlier.remote->address == pair->remote->address;
        };
        if (firstPair(pairs_, samePath))
            CORVA_LOG(logger, Debug, "Pruning duplicate pair %s", *pair);
        else
            pairs_.push_back(pair);
    }
}

void CheckList::setInitialStates()
{
    std::set<std::string_view> foundations;
    for (const CandidatePairPtr& pair : pairs_) {
        if (foundations.insert(pair->foundation).second) {
            pair->state = PairState::Waiting;
            state_ = CheckListState::Running;
        }
    }
}

CandidatePtr CheckList::findLocalCandidate(const SocketAddress& address) const
{
    const auto match = firstPair(pairs_, [&](const CandidatePair& pair) { return pair.local->address == address; });
    return match ? match->local : nullptr;
}

CandidatePairPtr CheckList::findPair(const CandidatePtr& local, const CandidatePtr& remote) const
{
    return firstPair(pairs_, [&](const CandidatePair& pair) { return pair.local == local && pair.remote == remote; });
}

CandidatePairPtr CheckList::firstWaitingPair() const
{
    return firstPair(pairs_, [](const CandidatePair& pair) { return pair.state == PairState::Waiting; });
}

CandidatePairPtr CheckList::firstFrozenPair() const
{
    return firstPair(pairs_, [](const CandidatePair& pair) { return pair.state == PairState::Frozen; });
}

bool CheckList::allChecksComplete() const
{
    return std::ranges::all_of(pairs_, [](const auto& pair) {
        return pair->state == PairState::Succeeded || pair->state == PairState::Failed;
    });
}

void CheckList::insertPair(CandidatePairPtr pair)
{
    const auto position = std::ranges::upper_bound(pairs_, pair->priority, std::greater(), &CandidatePair::priority);
    pairs_.insert(position, std::move(pair));
}

} // namespace tervane::ice
