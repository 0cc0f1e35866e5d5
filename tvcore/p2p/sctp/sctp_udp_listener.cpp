/*
 * Turns a pending accept into a socket. accept() only records the request and asks for service;
 * service() then tries the handle and keeps the request until there is a result. Closing the link
 * takes the same path, so the callback runs from service() in either case.
 */
#include "tvcore/p2p/sctp/sctp_udp_listener.h"

namespace tervane {

SctpUdpListener::SctpUdpListener(std::shared_ptr<Reactor> reactor, SctpLinkAddress linkAddress, Adopter adopt)
    : adopt_(std::move(adopt)), handle_(std::move(reactor), linkAddress)
{
    handle_.setServiceRoutine(makeDelegate<&SctpUdpListener::service>(this));
}

void SctpUdpListener::bind(const SocketAddress& local)
{
    handle_.bind(local);
}

void SctpUdpListener::listen(int backlog)
{
    handle_.listen(backlog);
}

void SctpUdpListener::accept(AcceptCallback done)
{
    acceptPending_ = true;
    acceptCallback_ = done;
    handle_.requestService();
}

int SctpUdpListener::setSockOpt(int level, int option, const void* value, int length)
{
    return handle_.setOption(level, option, value, length);
}

int SctpUdpListener::getSockOpt(int level, int option, void* value, int length)
{
    return handle_.getOption(level, option, value, length);
}

void SctpUdpListener::onLinkDown()
{
    handle_.close();
    handle_.requestService();
}

void SctpUdpListener::service()
{
    if (!acceptPending_)
        return;
    SctpHandle::Accepted accepted = handle_.accept();
    if (accepted.result.mustWait())
        return;

    std::shared_ptr<AsyncSocket> socket;
    // Without a handle the socket stays null, and the callback learns the reason from the error.
    if (accepted.handle)
        socket = adopt_(std::move(accepted.handle), SocketAddress(kFamilyPortOnly, "", accepted.peerPort));
    // Cleared before the callback, so that a new accept made inside it is not lost.
    acceptPending_ = false;
    acceptCallback_(accepted.peer, std::move(socket), accepted.result.error);
}

} // namespace tervane
