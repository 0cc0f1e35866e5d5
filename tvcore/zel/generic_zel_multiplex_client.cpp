#include "tvcore/zel/generic_zel_multiplex_client.h"

#include "tvcore/core/exception_text.h"
#include "tvcore/core/log.h"
#include "tvcore/zel/generic_zel_connection.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <utility>
#include <vector>

namespace tervane {

namespace {

const Logger logger = getLogger("zelmplex");

constexpr Duration kSweepInterval = Duration::seconds(10);

} // namespace

/// The transport's handler, shared by the multiplex client and its connect clients.
class GenericZelMultiplexClient::TransportState final : public ZelTransport::TransportHandler,
                                                        public std::enable_shared_from_this<TransportState> {
public:
    TransportState(std::shared_ptr<ZelTransport> transport, std::shared_ptr<BufferChainAllocator> bufferPool,
                   std::shared_ptr<SamplePool> samplePool);
    ~TransportState() override { transport().setHandler(nullptr); }

    ZelTransport& transport() const { return buffered_->transport(); }
    const std::string& name() const { return name_; }

    /// Has the client wait for a channel, and brings the transport up unless it is up or on its way.
    void addPending(std::weak_ptr<ChannelConnectClient> client);
    void removePending(const ChannelConnectClient& client);

    /// Null when all channels are taken.
    std::shared_ptr<ZelConnection> createConnection();
    /// Returns whether any channel is live.
    bool sweepChannels();
    /// Closes the channel of a connection that has gone, if its session is still the current one.
    void releaseChannel(std::uint64_t session, int channel);

    void onObject(int channel, BufferChainPtr object) override;
    void onDisconnected() override;

private:
    struct ChannelSlot {
        /// Handed to a connection, and not swept since.
        bool used = false;
        std::weak_ptr<GenericZelConnection> connection;
    };

    void onTransportConnect(bool ok);
    bool isPending(const ChannelConnectClient& client) const;
    /// A close that fails is only logged: the recorder ends the channel with the session at the latest.
    void closeChannel(int channel);
    int allocateChannel(const std::shared_ptr<GenericZelConnection>& connection);
    bool isAnyChannelLive() const;
    /// A session that nobody uses is ended, because it has nothing to keep it alive: the recorder is silent on it,
    /// and so a connection that has died on the way would go unnoticed until the next stream finds it dead.
    void endSessionIfUnused();
    /// Returns the connections of the session.
    std::vector<std::weak_ptr<GenericZelConnection>> forgetSession();

    /// Calls each listener that is still there. One that throws must not leave the others waiting for ever.
    template <typename Listener, typename Call>
    void notifyAll(const std::vector<std::weak_ptr<Listener>>& listeners, Call call) const
    {
        for (const auto& weak : listeners) {
            try {
                if (const auto listener = weak.lock())
                    call(*listener);
            } catch (...) {
                CORVA_LOG(logger, Warning, "[%s] A channel's callback failed: %s", name_, currentExceptionText());
            }
        }
    }

    const std::string name_;
    const std::shared_ptr<ZelBufferedTransport> buffered_;
    const std::shared_ptr<BufferChainAllocator> bufferPool_;
    const std::shared_ptr<SamplePool> samplePool_;
    /// Those waiting for the transport, and those about to be given a channel of the session that is up.
    std::vector<std::weak_ptr<ChannelConnectClient>> pending_;
    /// Slot 0 is never handed out, so that an object without a channel tag reaches nobody.
    std::array<ChannelSlot, ZelTransport::kMaxChannel + 1> channels_;
    /// The channel handed out last in this session, from which the search for a free one goes on.
    int lastChannel_ = 0;
    /// Counts the sessions, so that a channel is closed only in the one in which it was opened: the next hands out the
    /// same numbers, and a late close would end another connection's channel at the recorder.
    std::uint64_t session_ = 0;
};

class GenericZelMultiplexClient::ChannelConnectClient final
    : public ZelConnectClient,
      public std::enable_shared_from_this<ChannelConnectClient> {
public:
    ChannelConnectClient(std::shared_ptr<Reactor> reactor, std::shared_ptr<TransportState> state)
        : reactor_(std::move(reactor)), state_(std::move(state))
    {}

    void connect(ConnectCallback callback) override
    {
        callback_ = std::move(callback);
        state_->addPending(weak_from_this());
        if (!isTransportUp())
            return;
        // The transport may be lost before this runs, and a connection made after that would never be told.
        reactor_->post(token_, [this] { completeConnect(isTransportUp()); });
    }

    std::string getName() const override { return state_->name(); }
    void reset() override { state_->removePending(*this); }
    void cancel() override {}

    void completeConnect(bool ok)
    {
        state_->removePending(*this);
        auto connection = ok ? state_->createConnection() : nullptr;
        if (const ConnectCallback callback = std::exchange(callback_, nullptr))
            callback(std::move(connection));
    }

private:
    bool isTransportUp() const { return state_->transport().getState() == ZelTransport::State::Connected; }

    const std::shared_ptr<Reactor> reactor_;
    const std::shared_ptr<TransportState> state_;
    ConnectCallback callback_;
    LivenessToken token_;
};

GenericZelMultiplexClient::TransportState::TransportState(std::shared_ptr<ZelTransport> transport,
                                                          std::shared_ptr<BufferChainAllocator> bufferPool,
                                                          std::shared_ptr<SamplePool> samplePool)
    : name_(transport->getName()), buffered_(std::make_shared<ZelBufferedTransport>(transport)),
      bufferPool_(std::move(bufferPool)), samplePool_(std::move(samplePool))
{
    transport->setMultiplexEnabled(true);
    transport->setHandler(this);
}

void GenericZelMultiplexClient::TransportState::addPending(std::weak_ptr<ChannelConnectClient> client)
{
    pending_.push_back(std::move(client));
    if (transport().getState() != ZelTransport::State::Disconnected)
        return;
    transport().connect([weak = weak_from_this()](bool ok) {
        if (const auto self = weak.lock())
            self->onTransportConnect(ok);
    });
}

void GenericZelMultiplexClient::TransportState::removePending(const ChannelConnectClient& client)
{
    std::erase_if(pending_, [&](const auto& entry) { return entry.expired() || entry.lock().get() == &client; });
}

void GenericZelMultiplexClient::TransportState::onTransportConnect(bool ok)
{
    // Each waiter stays on the list until its own turn: one whose callback lets its connection go at once must not end
    // the session that the others are about to be given. A callback may also serve or withdraw a waiter further on,
    // lose the session, or connect again, which adds to the list those that the next session will serve.
    const auto waiters = pending_;
    notifyAll(waiters, [this, ok](ChannelConnectClient& client) {
        if (!isPending(client))
            return;
        const ZelTransport::State state = transport().getState();
        if (ok && state == ZelTransport::State::Connecting)
            return;
        client.completeConnect(ok && state == ZelTransport::State::Connected);
    });
}

bool GenericZelMultiplexClient::TransportState::isPending(const ChannelConnectClient& client) const
{
    return std::ranges::any_of(pending_, [&](const auto& entry) { return entry.lock().get() == &client; });
}

void GenericZelMultiplexClient::TransportState::onDisconnected()
{
    const auto keepAlive = shared_from_this();
    CORVA_LOG(logger, Info, "[%s] Transport disconnected", name_);

    // First, so that a connection that goes during the callbacks closes nothing.
    const auto connections = forgetSession();
    onTransportConnect(false);
    notifyAll(connections, [](GenericZelConnection& connection) { connection.notifyDisconnected(); });
}

void GenericZelMultiplexClient::TransportState::onObject(int channel, BufferChainPtr object)
{
    if (channel < 0 || channel > ZelTransport::kMaxChannel)
        return;
    if (const auto connection = channels_[channel].connection.lock())
        connection->dispatchObject(std::move(object));
}

std::shared_ptr<ZelConnection> GenericZelMultiplexClient::TransportState::createConnection()
{
    auto connection = std::make_shared<GenericZelConnection>(buffered_, bufferPool_, samplePool_);
    const int channel = allocateChannel(connection);
    if (channel == ZelTransport::kNoChannel)
        return nullptr;
    connection->setChannel(channel, [self = shared_from_this(), session = session_](int closed) {
        self->releaseChannel(session, closed);
    });
    CORVA_LOG(logger, Info, "[%s] Created connection for channel %d", name_, channel);
    return connection;
}

int GenericZelMultiplexClient::TransportState::allocateChannel(const std::shared_ptr<GenericZelConnection>& connection)
{
    // The numbers go round: a channel's close travels apart from its last requests, so the recorder may take one of
    // those for the next connection on that number, and send it what the old one asked for.
    for (int step = 1; step <= ZelTransport::kMaxChannel; ++step) {
        const int channel = (lastChannel_ + step - 1) % ZelTransport::kMaxChannel + 1;
        if (channels_[channel].connection.expired()) {
            channels_[channel] = {true, connection};
            lastChannel_ = channel;
            return channel;
        }
    }
    return ZelTransport::kNoChannel;
}

void GenericZelMultiplexClient::TransportState::releaseChannel(std::uint64_t session, int channel)
{
    if (session != session_)
        return;
    closeChannel(channel);
    endSessionIfUnused();
}

void GenericZelMultiplexClient::TransportState::closeChannel(int channel)
{
    try {
        transport().close(channel);
    } catch (...) {
        CORVA_LOG(logger, Notice, "[%s] Failed to close channel %d: %s", name_, channel, currentExceptionText());
    }
}

bool GenericZelMultiplexClient::TransportState::isAnyChannelLive() const
{
    return std::ranges::any_of(channels_, [](const ChannelSlot& slot) { return !slot.connection.expired(); });
}

void GenericZelMultiplexClient::TransportState::endSessionIfUnused()
{
    const bool waiting = std::ranges::any_of(pending_, [](const auto& client) { return !client.expired(); });
    if (waiting || isAnyChannelLive() || transport().getState() != ZelTransport::State::Connected)
        return;
    CORVA_LOG(logger, Info, "[%s] Ending the session, which no channel uses", name_);
    forgetSession();
    transport().disconnect();
}

std::vector<std::weak_ptr<GenericZelConnection>> GenericZelMultiplexClient::TransportState::forgetSession()
{
    ++session_;
    // The next session knows nothing of this one's channels.
    lastChannel_ = 0;
    std::vector<std::weak_ptr<GenericZelConnection>> connections;
    for (ChannelSlot& slot : channels_)
        connections.push_back(std::exchange(slot, {}).connection);
    return connections;
}

bool GenericZelMultiplexClient::TransportState::sweepChannels()
{
    bool anyLive = false;
    std::vector<int> finished;
    for (int channel = 0; channel <= ZelTransport::kMaxChannel; ++channel) {
        ChannelSlot& slot = channels_[channel];
        if (!slot.connection.expired())
            anyLive = true;
        else if (std::exchange(slot, {}).used)
            finished.push_back(channel);
    }
    if (!anyLive) {
        endSessionIfUnused();
        return false;
    }

    // Each connection has closed its channel already, but nobody checked that the request arrived, and the recorder
    // would go on filling a session that others still need.
    for (const int channel : finished) {
        CORVA_LOG(logger, Info, "[%s] Closing channel %d", name_, channel);
        closeChannel(channel);
    }
    return true;
}

GenericZelMultiplexClient::GenericZelMultiplexClient(std::shared_ptr<Reactor> reactor,
                                                     std::shared_ptr<ZelTransport> transport,
                                                     std::shared_ptr<BufferChainAllocator> bufferPool,
                                                     std::shared_ptr<SamplePool> samplePool)
    : reactor_(std::move(reactor)),
      state_(std::make_shared<TransportState>(std::move(transport), std::move(bufferPool), std::move(samplePool))),
      sweepTimer_(reactor_)
{
    sweepTimer_.start(kSweepInterval, makeDelegate<&GenericZelMultiplexClient::sweepChannels>(this), true);
}

std::shared_ptr<ZelConnectClient> GenericZelMultiplexClient::createConnectClient()
{
    idle_ = false;
    return std::make_shared<ChannelConnectClient>(reactor_, state_);
}

std::string GenericZelMultiplexClient::getName() const
{
    return state_->name();
}

void GenericZelMultiplexClient::sweepChannels()
{
    idle_ = !state_->sweepChannels();
}

} // namespace tervane
