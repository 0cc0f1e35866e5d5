#pragma once

#include "tvcore/core/reactor_timer.h"
#include "tvcore/p2p/ice/check_list.h"
#include "tvcore/p2p/ice/session.h"
#include "tvcore/p2p/ice/session_services.h"
#include "tvcore/p2p/stun/stun_agent.h"

#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace tervane::ice {

/// What an authentic check from the peer has told us.
struct QueuedCheck {
    SocketAddress source;
    SocketAddress local;
    std::uint32_t priority = 0;
    bool useCandidate = false;
};

/// The ICE agent (RFC 8445) in the form that recorders speak: one component over IPv4, regular nomination, no relays
/// and no role conflicts. It must be held by a shared pointer.
///
/// Its source files follow its life: gathering, our checks, the answers to the peer's checks, and in net_session.cpp
/// the data path. A step that calls the state callback does so last, since the session may be gone afterwards.
class NetSession final : public Session, public std::enable_shared_from_this<NetSession> {
public:
    NetSession(SessionServices services, bool controlling);
    ~NetSession() override;

    void setStateCallback(std::function<void()> callback) override { stateCallback_ = std::move(callback); }
    void setServerReflexiveWait(Duration wait) override { serverReflexiveWait_ = wait; }
    void setCheckTimeout(Duration timeout) override { checkTimeout_ = timeout; }
    void start() override;
    const CandidateList& localCandidates() const override { return localCandidates_; }
    void setRemoteCandidates(CandidateList candidates) override { remoteCandidates_ = std::move(candidates); }
    std::string localUfrag() const override { return localUfrag_; }
    std::string localPassword() const override { return localPassword_; }
    void setRemoteCredentials(std::string ufrag, std::string password) override;
    void setObfuscator(std::shared_ptr<DataObfuscator> obfuscator) override { obfuscator_ = std::move(obfuscator); }
    void startChecks() override;
    SocketAddress localAddress() const override;
    SocketAddress remoteAddress() const override { return selectedRemote_; }
    void send(ConstBuffer datagram) override;
    void setDataHandler(DataHandler handler) override { dataHandler_ = handler; }
    SessionState getState() const override { return state_; }

    /// Starts the next check, if one is due. Never calls back.
    void onTick();

private:
    class HostCandidateSession;

    std::string makeRandomText(std::size_t length);
    void computeUserNames();
    std::shared_ptr<stun::Message> makeBindingRequest();
    HostCandidateSession* findHostSession(const CandidatePtr& candidate) const;
    std::int64_t now() const { return clock_->monotonic(); }
    void changeState(SessionState state);
    void onDatagram(const std::shared_ptr<AsyncSocket>& socket, const SocketAddress& source, MutableBuffer datagram);
    void onLiveCheckTimer();
    void onLiveCheckResult(stun::TransactionResult result);

    void beginGathering();
    void onStunServerResolved(const std::vector<SocketAddress>& addresses);
    void gatherCandidates();
    void createHostCandidates();
    void addHostCandidate(const SocketAddress& interfaceAddress);
    void requestServerReflexiveAddress(const HostCandidateSession& host, Duration rto);
    void onServerReflexiveResponse(const CandidatePtr& host, stun::TransactionResult result,
                                   const stun::MessagePtr& response, const SocketAddress& source,
                                   const SocketAddress& local);
    void addServerReflexiveCandidate(const CandidatePtr& host, const SocketAddress& mapped);
    void onServerReflexiveWaitExpired();
    void finishGathering();
    void assignFoundations();
    void assignPriorities();

    void performNextCheck();
    void performCheck(const CandidatePairPtr& pair);
    TaskHandle sendCheck(const CandidatePair& pair, const HostCandidateSession& host, bool nominate,
                         stun::StunAgent::Completion completion);
    void onCheckResponse(const CandidatePairPtr& pair, stun::TransactionResult result, const stun::MessagePtr& response,
                         const SocketAddress& source, const SocketAddress& local);
    void addValidPair(const CandidatePair& checked, const SocketAddress& mapped);
    void onPairCompleted(const CandidatePairPtr& pair);
    void onNominationTimer();
    void onCheckTimeout();
    void endChecksEarly(CheckListState outcome);
    void finishChecks();
    void nominateBestPair();
    void onNominatedCheckResult(bool succeeded);
    void selectPair(const CandidatePairPtr& pair);
    void usePair(const CandidatePairPtr& pair, const HostCandidateSession& host);
    void cancelAllChecks();
    static void abandonCheck(CandidatePair& pair);

    void onStunRequest(const stun::MessagePtr& request, const std::shared_ptr<AsyncSocket>& socket,
                       const SocketAddress& source);
    bool isAuthentic(const stun::Message& request) const;
    void sendErrorResponse(const stun::Message& request, const std::shared_ptr<AsyncSocket>& socket,
                           const SocketAddress& source, unsigned code, std::string_view reason);
    void signAndSend(const std::shared_ptr<stun::Message>& response, const std::shared_ptr<AsyncSocket>& socket,
                     const SocketAddress& destination);
    void onIncomingCheck(const QueuedCheck& check);
    CandidatePtr findOrLearnRemoteCandidate(const QueuedCheck& check);
    CandidatePairPtr addTriggeredPair(const CandidatePtr& local, const CandidatePtr& remote);
    void triggerCheck(const CandidatePairPtr& pair);

    const SessionServices services_;
    const std::shared_ptr<TimeProvider> clock_;
    const bool controlling_;
    SessionState state_ = SessionState::New;
    std::function<void()> stateCallback_;

    std::uint64_t tieBreaker_ = 0;
    std::string localUfrag_;
    std::string localPassword_;
    std::string remoteUfrag_;
    std::string remotePassword_;
    std::string outgoingUserName_;
    /// Empty until the peer's credentials are known.
    std::string incomingUserName_;

    SocketAddress stunServerAddress_;
    Duration serverReflexiveWait_;
    CandidateList localCandidates_;
    std::vector<std::shared_ptr<HostCandidateSession>> hostSessions_;
    std::vector<TaskHandle> serverRequests_;
    std::size_t outstandingServerRequests_ = 0;
    ReactorTimer serverReflexiveTimer_;

    CandidateList remoteCandidates_;
    Duration checkTimeout_;
    Duration checkRto_;
    CheckList checkList_;
    /// Checks of the peer that came before ours were started.
    std::vector<QueuedCheck> queuedChecks_;
    std::deque<CandidatePairPtr> triggeredChecks_;
    std::vector<CandidatePairPtr> validPairs_;
    /// Apart from its pair's own check, which the peer's checks may cancel.
    TaskHandle finalCheck_;
    /// The state is Failed a moment earlier when there was nothing to check.
    bool failureReported_ = false;
    ReactorTimer nominationTimer_;
    ReactorTimer checkTimeoutTimer_;

    CandidatePairPtr selectedPair_;
    std::shared_ptr<AsyncSocket> selectedSocket_;
    SocketAddress selectedRemote_;
    std::shared_ptr<DataObfuscator> obfuscator_;
    DataHandler dataHandler_;
    std::int64_t lastReceipt_ = 0;
    TaskHandle liveCheck_;
    ReactorTimer liveCheckTimer_;

    LivenessToken token_;
};

} // namespace tervane::ice
