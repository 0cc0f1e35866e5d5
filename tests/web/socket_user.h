/*
 * Drives one AsyncSocket for a test and turns its completions into a line of text that can be
 * compared as a whole. Buffers handed to the socket are members, so they must stay untouched until
 * the completion has come.
 */
#pragma once

#include "tvcore/net/async_socket.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace tervane::test {

/// Plays the user of a stream socket and records its completions.
struct SocketUser {
    void onConnected(std::shared_ptr<AsyncSocket> opened)
    {
        socket = std::move(opened);
        note(socket ? "open" : "refused");
    }

    void send(std::string bytes)
    {
        // ConstBuffer only refers to the bytes, so they are kept here while the send is under way.
        outgoing = std::move(bytes);
        socket->send(ConstBuffer(outgoing), makeDelegate<&SocketUser::onSent>(this));
    }

    void receive(std::size_t size, bool readAll = true)
    {
        incoming.resize(size);
        socket->receive(MutableBuffer(incoming), readAll, makeDelegate<&SocketUser::onReceived>(this));
    }

    void onSent(std::size_t bytes, int error) { note("sent " + describe(bytes, error)); }

    void onReceived(std::size_t bytes, int error, bool endOfStream)
    {
        // A receive may end short, so only the bytes reported are kept.
        received.append(incoming, 0, bytes);
        note("received " + describe(bytes, error) + (endOfStream ? " end" : ""));
    }

    static std::string describe(std::size_t bytes, int error)
    {
        return std::to_string(bytes) + (error != 0 ? " error " + std::to_string(error) : "");
    }

    void note(const std::string& event)
    {
        events += (events.empty() ? "" : ", ") + event;
        // Comes last because the callback may destroy the socket.
        if (afterEvent)
            afterEvent();
    }

    /// The completions since the last call, such as "sent 5, received 0 error 2 end".
    std::string takeEvents() { return std::exchange(events, {}); }

    std::string outgoing;
    std::string incoming;
    std::string received;
    std::string events;
    std::function<void()> afterEvent;
    std::shared_ptr<AsyncSocket> socket;
};

} // namespace tervane::test
