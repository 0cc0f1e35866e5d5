#pragma once

#include "tvcore/core/reactor.h"
#include "tvcore/p2p/sctp/sctp_udp_output.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>

struct socket;

namespace tervane {

/// Owns one non-blocking socket of the SCTP library, for an SctpUdpSocket or an SctpUdpListener. Event-loop thread
/// only.
///
/// The library signals progress from inside whichever call any loop happens to make, so the handle only ever answers
/// by posting its owner's service routine. Once it is closed, every operation fails with kErrorLinkDown.
class SctpHandle {
public:
    /// What became of a call of the library.
    struct Result {
        /// Negative for a failure.
        std::int64_t value = 0;
        int error = 0;

        /// Whether the failure only means that the service routine will tell when to look again.
        bool mustWait() const;
    };

    struct Accepted {
        Result result;
        std::unique_ptr<SctpHandle> handle;
        /// As the library gives it.
        SocketAddress peer;
        std::uint16_t peerPort = 0;
    };

    /// Opens a socket on that link. Throws SocketError.
    SctpHandle(std::shared_ptr<Reactor> reactor, SctpLinkAddress link);
    SctpHandle(const SctpHandle&) = delete;
    SctpHandle& operator=(const SctpHandle&) = delete;
    ~SctpHandle();

    /// Throws std::invalid_argument unless the address is a bare port.
    static void checkAddress(const SocketAddress& address);

    void setServiceRoutine(Delegate<void()> routine) { serviceRoutine_ = routine; }
    /// Posts the service routine, unless it is queued already. Any thread that holds the stack's lock may call it too.
    void requestService();

    bool isOpen() const { return socket_ != nullptr; }
    void close();

    /// For logs.
    std::uintptr_t id() const { return reinterpret_cast<std::uintptr_t>(socket_); }
    SctpLinkAddress linkAddress() const { return link_; }

    // These throw SocketError.
    void bind(const SocketAddress& local);
    void listen(int backlog);
    int setOption(int level, int option, const void* value, int length);
    int getOption(int level, int option, void* value, int length);

    Result connect(std::uint16_t port);
    /// Whether a connect has succeeded; nothing while it is under way.
    std::optional<bool> connectOutcome();
    Accepted accept();
    /// Takes all of the bytes, as one message, or none.
    Result send(ConstBuffer bytes);
    Result receive(MutableBuffer buffer);

private:
    SctpHandle(std::shared_ptr<Reactor> reactor, SctpLinkAddress link, struct socket* socket);

    static void onUpcall(struct socket* socket, void* handle, int flags) noexcept;

    template <typename Function, typename... Args>
    Result call(Function function, Args... args);
    void requireOpen(const char* operation) const;
    void limitPacketSize();

    const std::shared_ptr<Reactor> reactor_;
    const SctpLinkAddress link_;
    struct socket* socket_;
    Delegate<void()> serviceRoutine_;
    std::atomic<bool> serviceQueued_ = false;
    LivenessToken token_;
};

} // namespace tervane
