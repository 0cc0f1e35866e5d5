#pragma once

#include "tvcore/net/asio_support.h"
#include "tvcore/net/async_socket.h"

#include <memory>

namespace tervane {

/// A TCP listener, made by AsioSocketFactory. Several accepts may be outstanding at once.
class AsioListener final : public AsyncListener {
public:
    AsioListener(std::shared_ptr<AsioReactor> reactor, const boost::asio::ip::tcp& protocol);
    ~AsioListener() override;

    void bind(const SocketAddress& local) override;
    void listen(int backlog) override;
    void accept(AcceptCallback done) override;
    int setSockOpt(int level, int option, const void* value, int length) override;
    int getSockOpt(int level, int option, void* value, int length) override;

private:
    /// Outlives the listener for the sake of pending accepts.
    struct ListenerState {
        bool hasOwner = true;
    };

    std::shared_ptr<AsioReactor> reactor_;
    detail::NativeAcceptor acceptor_;
    std::shared_ptr<ListenerState> state_ = std::make_shared<ListenerState>();
};

} // namespace tervane
