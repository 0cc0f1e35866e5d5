#pragma once

#include "tvcore/core/liveness_token.h"
#include "tvcore/core/reactor.h"
#include "tvcore/net/async_socket.h"
#include "tvcore/net/pending_call.h"

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tervane::test {

/// A socket whose peer is played by the test. It keeps the contract of AsyncSocket: completions are posted to the loop
/// (manual or real), so run the loop after each step of the script.
///
/// It is as strict as the strictest real socket. A second or an empty send or receive throws, and a send's bytes are
/// read only when it completes, so that a sanitizer sees buffers that were freed too early.
class ScriptedSocket : public AsyncSocket {
public:
    enum class ConnectMode { Succeed, Fail, Hold };

    struct Datagram {
        SocketAddress address;
        std::string bytes;
    };

    struct Option {
        int level = 0;
        int option = 0;
        std::string value;
    };

    explicit ScriptedSocket(std::shared_ptr<Reactor> reactor);

    /// Makes what each of the two sends arrive at the other.
    static void link(const std::shared_ptr<ScriptedSocket>& first, const std::shared_ptr<ScriptedSocket>& second);

    /// The peer sends bytes.
    void feed(std::string_view bytes);
    /// The peer closes: once the bytes fed are read, every receive ends as on TCP.
    void feedEnd();
    /// Once the bytes fed are read, every receive ends with this error and flag.
    void feedError(int error, bool endOfStream = false);
    /// Queues the result of one receiveFrom.
    void feedDatagram(const SocketAddress& sender, std::string_view bytes);
    void feedDatagramError(int error);

    /// Ends a connect that ConnectMode::Hold kept waiting.
    void completeConnect(bool ok);
    /// While set, a send stays pending, as with a peer that does not read.
    void holdSends(bool hold);
    /// The pending send and all later ones fail with this error.
    void failSends(int error);

    /// Gives the bytes sent so far and forgets them.
    std::string takeSent();

    bool isConnectPending() const { return connecting_; }
    bool isSendPending() const { return send_.isActive(); }
    bool isReceivePending() const { return receive_.isActive(); }
    /// Bytes that were fed and not yet received.
    std::size_t unreadBytes() const { return input_.size() - inputOffset_; }

    ConnectMode connectMode = ConnectMode::Succeed;
    /// The most that one receive without readAll takes.
    std::size_t maxReceiveSize = SIZE_MAX;
    /// Delivers the end or the error together with the last bytes, as SCTP may.
    bool endComesWithLastBytes = false;
    /// Takes a send's bytes inside the call, as TCP does when it has room, so that a cancel no longer stops them.
    bool sendsAtOnce = false;
    /// Makes bind, or the option calls, throw SocketError.
    bool failBind = false;
    bool failOptions = false;
    /// Told of the bytes of each send just before it completes, and of each sendTo inside the call. They may feed.
    std::function<void(std::string_view bytes)> onSend;
    std::function<void(const Datagram& datagram)> onSendTo;

    /// Set by bind and connect, or by the test.
    SocketAddress local;
    SocketAddress peer;
    /// The peer counts as the transport's far end unless this is valid.
    SocketAddress transportPeer;

    /// Where the latest connect went, whatever came of it.
    SocketAddress connectAddress;
    std::string sent;
    std::vector<Datagram> sentDatagrams;
    std::vector<Option> options;
    std::vector<std::shared_ptr<void>> heldReferences;
    int sendCount = 0;
    int receiveCount = 0;
    int cancelCount = 0;

    void bind(const SocketAddress& address) override;
    void connect(const SocketAddress& remote, ConnectCallback done) override;
    void send(const BufferVector<ConstBuffer>& buffers, SendCallback done) override;
    void sendTo(const SocketAddress& destination, const BufferVector<ConstBuffer>& buffers) override;
    void receive(const BufferVector<MutableBuffer>& buffers, bool readAll, ReceiveCallback done) override;
    void receiveFrom(const BufferVector<MutableBuffer>& buffers, ReceiveFromCallback done) override;
    int setSockOpt(int level, int option, const void* value, int length) override;
    int getSockOpt(int level, int option, void* value, int length) override;
    SocketAddress localAddress() override { return local; }
    SocketAddress peerAddress() override { return peer; }
    SocketAddress transportPeerAddress() override { return transportPeer.isValid() ? transportPeer : peer; }
    void cancel() override;
    void holdReference(const std::shared_ptr<void>& object) override { heldReferences.push_back(object); }

private:
    struct End {
        int error = 0;
        bool endOfStream = false;
    };

    struct Arrival {
        Datagram datagram;
        int error = 0;
    };

    void post(void (ScriptedSocket::*step)());
    void takeSendBytes();
    void serveSend();
    void serveReceive();
    void serveReceiveFrom();
    std::size_t fillReceiveBuffers(std::string_view bytes);

    std::shared_ptr<Reactor> reactor_;
    LivenessToken token_;

    bool connecting_ = false;
    ConnectCallback connectCallback_;

    PendingSend send_;
    SendCallback sendCallback_;
    bool sendsHeld_ = false;
    int sendError_ = 0;

    PendingReceive receive_;
    ReceiveCallback receiveCallback_;
    ReceiveFromCallback receiveFromCallback_;
    std::string input_;
    std::size_t inputOffset_ = 0;
    std::optional<End> end_;
    std::deque<Arrival> arrivals_;
};

/// Hands out scripted sockets and keeps them for the test to play their peers.
class ScriptedSocketFactory : public AsyncSocketFactory {
public:
    struct Request {
        int family = 0;
        int type = 0;
        int protocol = 0;
    };

    explicit ScriptedSocketFactory(std::shared_ptr<Reactor> reactor);

    std::shared_ptr<AsyncSocket> createSocket(int family, int type, int protocol) override;
    /// Throws std::logic_error.
    std::shared_ptr<AsyncListener> createListener(int family, int type, int protocol) override;

    /// The newest socket; throws if there is none.
    ScriptedSocket& last() const { return *sockets.at(sockets.size() - 1); }
    /// Whether the code under test has let go of that socket.
    bool isReleased(std::size_t index) const { return sockets.at(index).use_count() == 1; }

    /// Prepares each new socket. If it throws, so does createSocket.
    std::function<void(ScriptedSocket& socket)> onCreate;
    std::vector<std::shared_ptr<ScriptedSocket>> sockets;
    std::vector<Request> requests;

private:
    std::shared_ptr<Reactor> reactor_;
};

} // namespace tervane::test
