#include "tvcore/p2p/ice/candidate_pair.h"

#include <algorithm>
#include <ostream>

namespace tervane::ice {

CandidatePairPtr makeCandidatePair(CandidatePtr local, CandidatePtr remote, bool controlling)
{
    const std::uint64_t ofControlling = controlling ? local->priority : remote->priority;
    const std::uint64_t ofControlled = controlling ? remote->priority : local->priority;
    const auto [lower, higher] = std::minmax(ofControlling, ofControlled);

    auto pair = std::make_shared<CandidatePair>();
    pair->priority = (lower << 32) + 2 * higher + (ofControlling > ofControlled ? 1 : 0);
    pair->foundation = local->foundation + "/" + remote->foundation;
    pair->local = std::move(local);
    pair->remote = std::move(remote);
    return pair;
}

std::ostream& operator<<(std::ostream& out, const CandidatePair& pair)
{
    return out << '[' << pair.local->address << ", " << pair.remote->address << ']';
}

} // namespace tervane::ice
