#include "tvcore/net/asio_listener.h"

#include "tvcore/net/asio_socket.h"

namespace tervane {

using boost::asio::ip::tcp;
using detail::ErrorCode;

AsioListener::AsioListener(std::shared_ptr<AsioReactor> reactor, const tcp& protocol)
    : reactor_(std::move(reactor)), acceptor_(reactor_->ioContext(), protocol)
{}

AsioListener::~AsioListener()
{
    const std::lock_guard lock(*reactor_);
    state_->hasOwner = false;
    ErrorCode ignored;
    acceptor_.close(ignored);
}

void AsioListener::bind(const SocketAddress& local)
{
    ErrorCode error;
    acceptor_.bind(detail::toEndpoint<tcp::endpoint>(local), error);
    if (error)
        throw SocketError(error.value(), "bind: " + error.message());
}

void AsioListener::listen(int backlog)
{
    ErrorCode error;
    acceptor_.listen(backlog, error);
    if (error)
        throw SocketError(error.value(), "listen: " + error.message());
}

void AsioListener::accept(AcceptCallback done)
{
    // The finished socket owns the reactor, so it is only made once the handler has run.
    struct Connection {
        explicit Connection(boost::asio::io_context& context) : socket(context) {}

        detail::NativeTcpSocket socket;
        tcp::endpoint peer;
    };
    const auto connection = std::make_shared<Connection>(reactor_->ioContext());

    const auto onAccepted = [this, connection, done](const ErrorCode& error) {
        if (error) {
            done(SocketAddress(), nullptr, detail::errorNumber(error));
            return;
        }
        auto native = std::make_shared<detail::NativeTcpSocket>(std::move(connection->socket));
        done(detail::fromEndpoint(connection->peer), std::make_shared<AsioStreamSocket>(reactor_, std::move(native)),
             0);
    };
    acceptor_.async_accept(connection->socket, connection->peer, detail::whileOwned(*reactor_, state_, onAccepted));
}

int AsioListener::setSockOpt(int level, int option, const void* value, int length)
{
    return detail::setNativeOption(acceptor_, level, option, value, length);
}

int AsioListener::getSockOpt(int level, int option, void* value, int length)
{
    return detail::getNativeOption(acceptor_, level, option, value, length);
}

} // namespace tervane
