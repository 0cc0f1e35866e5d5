#pragma once

#include "tvcore/net/async_socket.h"
#include "tvcore/p2p/sctp/sctp_handle.h"

#include <functional>
#include <memory>

namespace tervane {

/// Accepts the SCTP associations that the far end of a link opens to one port.
class SctpUdpListener final : public AsyncListener {
public:
    /// Makes an accepted association a socket of the link. `peer` is the far end's bare port.
    using Adopter =
        std::function<std::shared_ptr<AsyncSocket>(std::unique_ptr<SctpHandle> handle, const SocketAddress& peer)>;

    SctpUdpListener(std::shared_ptr<Reactor> reactor, SctpLinkAddress linkAddress, Adopter adopt);

    void bind(const SocketAddress& local) override;
    void listen(int backlog) override;
    void accept(AcceptCallback done) override;
    int setSockOpt(int level, int option, const void* value, int length) override;
    int getSockOpt(int level, int option, void* value, int length) override;

    /// Closes the listener and, later, fails a pending accept.
    void onLinkDown();

private:
    void service();

    const Adopter adopt_;
    SctpHandle handle_;
    bool acceptPending_ = false;
    AcceptCallback acceptCallback_;
};

} // namespace tervane
