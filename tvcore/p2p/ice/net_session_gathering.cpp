#include "tvcore/core/log.h"
#include "tvcore/net/local_network_info.h"
#include "tvcore/net/name_resolver.h"
#include "tvcore/p2p/ice/host_candidate_session.h"
#include "tvcore/p2p/ice/net_session.h"

#include <algorithm>
#include <stdexcept>

namespace tervane::ice {

namespace {

const Logger logger = getLogger("icesession");

constexpr std::uint16_t kDefaultStunPort = 3478;
constexpr std::string_view kSoftwareName = "Tervane ICE Agent";

// Short on purpose: a silent server delays every connect, by 1.6 s with one interface.
constexpr Duration kServerRtoPerSocket = Duration::milliseconds(20);
constexpr Duration kMaxServerRto = Duration::milliseconds(100);

std::vector<LocalInterfaceAddress> listInterfaces(LocalNetworkInfo& networkInfo)
{
    std::vector<LocalInterfaceAddress> interfaces;
    try {
        networkInfo.listAddresses(interfaces);
    } catch (const std::exception& error) {
        // Gathering has to end, even without candidates.
        CORVA_LOG(logger, Notice, "Failed to list local addresses: %s", error.what());
    }
    return interfaces;
}

} // namespace

void NetSession::start()
{
    if (state_ != SessionState::New)
        throw std::logic_error("ICE session already started");
    beginGathering();
}

void NetSession::beginGathering()
{
    CORVA_LOG(logger, Info, "Finding candidates...");
    state_ = SessionState::Gathering;
    services_.nameResolver->resolve(token_, services_.stunServer, "",
                                    makeDelegate<&NetSession::onStunServerResolved>(this));
}

void NetSession::onStunServerResolved(const std::vector<SocketAddress>& addresses)
{
    const auto server = std::ranges::find_if(addresses, &SocketAddress::isIpv4);
    if (server == addresses.end()) {
        CORVA_LOG(logger, Notice, "Failed to resolve STUN server %s", services_.stunServer);
    } else {
        stunServerAddress_ = server->port() == 0 ? SocketAddress(*server, kDefaultStunPort) : *server;
        CORVA_LOG(logger, Info, "STUN server %s resolved to %s", services_.stunServer, stunServerAddress_);
    }
    gatherCandidates();
}

void NetSession::gatherCandidates()
{
    createHostCandidates();
    if (!stunServerAddress_.isValid() || hostSessions_.empty()) {
        services_.reactor->post(token_, [this] { finishGathering(); });
        return;
    }

    const Duration rto = std::min(kServerRtoPerSocket * std::ssize(hostSessions_), kMaxServerRto);
    for (const auto& host : hostSessions_)
        requestServerReflexiveAddress(*host, rto);
}

void NetSession::createHostCandidates()
{
    for (const LocalInterfaceAddress& entry : listInterfaces(*services_.localNetworkInfo)) {
        if (!entry.up || entry.loopback || !entry.address.isIpv4())
            continue;
        try {
            addHostCandidate(entry.address);
        } catch (const std::exception& error) {
            CORVA_LOG(logger, Info, "Failed to bind to address %s: %s", entry.address, error.what());
        }
    }
}

void NetSession::addHostCandidate(const SocketAddress& interfaceAddress)
{
    auto socket = services_.socketFactory->createSocket(interfaceAddress.family(), kSocketTypeDatagram, kProtocolUdp);
    socket->bind(interfaceAddress);

    const auto candidate = std::make_shared<Candidate>(CandidateType::Host, socket->localAddress());
    candidate->localPreference = kMaxLocalPreference - static_cast<std::uint32_t>(hostSessions_.size());
    candidate->stunServer = stunServerAddress_;
    hostSessions_.push_back(std::make_shared<HostCandidateSession>(weak_from_this(), candidate, std::move(socket)));

    CORVA_LOG(logger, Info, "Adding local candidate %s with preference %u", candidate->address,
              candidate->localPreference);
    localCandidates_.push_back(candidate);
}

void NetSession::requestServerReflexiveAddress(const HostCandidateSession& host, Duration rto)
{
    const auto request = makeBindingRequest();
    request->addAttribute(stun::AttributeType::Software, kSoftwareName);

    CORVA_LOG(logger, Info, "Sending STUN request from %s to %s", host.socket()->localAddress(), stunServerAddress_);
    serverRequests_.push_back(services_.stunAgent->sendRequest(
        token_, request, host.socket(), stunServerAddress_, rto, "",
        std::bind_front(&NetSession::onServerReflexiveResponse, this, host.candidate())));
    ++outstandingServerRequests_;
}

void NetSession::onServerReflexiveResponse(const CandidatePtr& host, stun::TransactionResult result,
                                           const stun::MessagePtr& response, const SocketAddress& source,
                                           const SocketAddress& local)
{
    if (result == stun::TransactionResult::Answered) {
        CORVA_LOG(logger, Info, "Got STUN reply from %s to %s", source, local);
        const SocketAddress mapped = response->getMappedAddress();
        if (mapped.isValid() && mapped != host->address)
            addServerReflexiveCandidate(host, mapped);
    } else {
        CORVA_LOG(logger, Info, "STUN request from %s failed with code %u", host->address, result);
    }

    if (--outstandingServerRequests_ == 0) {
        serverReflexiveTimer_.stop();
        services_.reactor->post(token_, [this] { finishGathering(); });
    }
}

void NetSession::addServerReflexiveCandidate(const CandidatePtr& host, const SocketAddress& mapped)
{
    CORVA_LOG(logger, Info, "Adding server reflexive candidate %s with base %s", mapped, host->address);
    const auto candidate = std::make_shared<Candidate>(CandidateType::ServerReflexive, mapped, host);
    candidate->stunServer = stunServerAddress_;
    localCandidates_.push_back(candidate);

    // Interfaces without a route to the server never get a reply, and one way out is enough.
    if (serverReflexiveWait_ != Duration())
        serverReflexiveTimer_.start(serverReflexiveWait_, [this] { onServerReflexiveWaitExpired(); });
}

void NetSession::onServerReflexiveWaitExpired()
{
    cancelTaskHandles(serverRequests_);
    outstandingServerRequests_ = 0;
    finishGathering();
}

void NetSession::finishGathering()
{
    CORVA_LOG(logger, Info, "Finished gathering candidates");
    assignFoundations();
    assignPriorities();
    changeState(SessionState::Gathered);
}

void NetSession::assignFoundations()
{
    for (const CandidatePtr& candidate : localCandidates_)
        candidate->foundation = makeFoundation(*candidate);
}

void NetSession::assignPriorities()
{
    // Host candidates were numbered downwards as they were bound, and the others carry the number of their base.
    for (const CandidatePtr& candidate : localCandidates_)
        candidate->priority = candidatePriority(candidate->type, candidate->localPreference);
}

} // namespace tervane::ice
