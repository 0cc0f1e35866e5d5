#pragma once

#include "tvcore/core/buffers/buffer_vector.h"
#include "tvcore/core/delegate.h"
#include "tvcore/core/time.h"
#include "tvcore/p2p/ice/candidate.h"

#include <functional>
#include <memory>
#include <string>

namespace tervane {
class DataObfuscator;
}

namespace tervane::ice {

enum class SessionState { New = 0, Gathering = 1, Gathered = 2, Checking = 3, Connected = 4, Failed = 5 };

/// One end of one attempt to find a UDP path to a peer, and afterwards that path. Event-loop thread only.
///
/// The owner starts it, exchanges candidates and credentials with the peer once it has gathered, and then starts the
/// checks. The state callback and the data handler may replace themselves or release the session.
class Session {
public:
    /// The bytes are valid during the call only.
    using DataHandler = Delegate<void(ConstBuffer datagram)>;

    virtual ~Session() = default;

    /// Called on reaching Gathered, Connected and Failed, never inside a call of this interface. Failed is final.
    virtual void setStateCallback(std::function<void()> callback) = 0;

    /// How long gathering waits for further replies of the STUN server after one has brought a candidate. Zero, the
    /// default, waits for all of them.
    virtual void setServerReflexiveWait(Duration wait) = 0;

    /// How long the checks may run without finding a working pair. Zero, the default, sets no limit.
    virtual void setCheckTimeout(Duration timeout) = 0;

    /// Starts gathering. Throws std::logic_error the second time.
    virtual void start() = 0;

    virtual const CandidateList& localCandidates() const = 0;
    virtual void setRemoteCandidates(CandidateList candidates) = 0;

    virtual std::string localUfrag() const = 0;
    virtual std::string localPassword() const = 0;
    virtual void setRemoteCredentials(std::string ufrag, std::string password) = 0;

    virtual void setObfuscator(std::shared_ptr<DataObfuscator> obfuscator) = 0;

    /// Throws std::logic_error unless the state is Gathered.
    virtual void startChecks() = 0;

    /// The two ends of the selected pair; invalid before there is one.
    virtual SocketAddress localAddress() const = 0;
    virtual SocketAddress remoteAddress() const = 0;

    /// Sends one datagram over the selected pair, or drops it when there is none. Keeps no pointer.
    virtual void send(ConstBuffer datagram) = 0;
    virtual void setDataHandler(DataHandler handler) = 0;

    virtual SessionState getState() const = 0;
};

class SessionFactory {
public:
    virtual ~SessionFactory() = default;

    /// Of the two ends, the controlling one chooses the pair and watches the path.
    virtual std::shared_ptr<Session> createSession(bool controlling) = 0;
};

} // namespace tervane::ice
