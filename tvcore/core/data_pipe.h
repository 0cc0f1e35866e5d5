#pragma once

#include "tvcore/core/buffers/buffer_chain.h"
#include "tvcore/core/delegate.h"
#include "tvcore/core/liveness_token.h"
#include "tvcore/core/reactor.h"

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <utility>

namespace tervane {

/// Tells a pipe which values of T stand for "no element"; a default-made T must be one of them. Specialise it for
/// a type without an empty() member.
template <typename T>
struct PipeElementTraits {
    static bool isEmpty(const T& element) { return element.empty(); }
};

template <>
struct PipeElementTraits<BufferChainPtr> {
    static bool isEmpty(const BufferChainPtr& chain) { return !chain || chain->empty(); }
};

/// The status of a pipe whose consumer has failed. Any status but 0 makes the pipe refuse every offer.
inline constexpr std::uint32_t kPipeStatusFailed = 2;

template <typename T>
class DataSinkImpl;

/// The producer's end of a pipe that holds one element. Held by shared pointer; event-loop thread only.
///
/// Flow control is by refusal: an element that the sink does not accept stays with the producer, which offers it
/// again from its ready callback. That callback always runs as work of its own on the loop, whereas the sink's data
/// callback runs inside offer() and close(), and may destroy either end or the producer.
template <typename T>
class DataSourceImpl {
public:
    explicit DataSourceImpl(Delegate<void()> onReady = {}) : onReady_(onReady) {}
    DataSourceImpl(const DataSourceImpl&) = delete;
    DataSourceImpl& operator=(const DataSourceImpl&) = delete;

    void setReadyCallback(Delegate<void()> onReady) { onReady_ = onReady; }

    /// True while a sink is connected and alive.
    bool isLinked() const { return !sink_.expired(); }

    /// True when an offer made now would be accepted.
    bool canOffer() const
    {
        const auto sink = sink_.lock();
        return status_ == 0 && sink && sink->status_ == 0 && !sink->ended_ && !sink->hasElement();
    }

    /// Puts the element into the sink and calls the consumer. A refused element is left untouched, even if it was
    /// passed with std::move.
    template <typename Element = T>
    bool offer(Element&& element)
    {
        if (!canOffer())
            return false;
        DataSinkImpl<T>& sink = *borrowSink();
        sink.element_ = std::forward<Element>(element);
        sink.notifyConsumer();
        return true;
    }

    /// Tells the consumer that nothing follows the element that it may still hold.
    void close()
    {
        closed_ = true;
        if (DataSinkImpl<T>* sink = borrowSink()) {
            sink->ended_ = true;
            sink->notifyConsumer();
        }
    }

    bool isClosed() const { return closed_; }

    std::uint32_t status() const { return status_; }
    void setStatus(std::uint32_t status) { status_ = status; }

    /// Has the ready callback run on a later turn of the loop. Does nothing before the source is connected.
    void postCallback()
    {
        if (reactor_)
            reactor_->post(token_, [this] { runCallback(); });
    }

    void runCallback()
    {
        if (onReady_)
            onReady_();
    }

    /// The work of connectSourceToSink.
    static void connect(const std::shared_ptr<DataSourceImpl>& source, const std::shared_ptr<DataSinkImpl<T>>& sink,
                        std::shared_ptr<Reactor> reactor)
    {
        if (!source || !sink)
            throw std::logic_error("Can't connect expired handle");

        source->reactor_ = std::move(reactor);
        source->sink_ = sink;
        source->status_ = sink->status_;
        source->postCallback();
        sink->source_ = source;
        sink->ended_ = source->closed_;

        // The consumer has missed the call that close() makes, and would wait for the end for ever.
        if (source->closed_ && source->reactor_)
            source->reactor_->post(source->sink_, [ended = sink.get()] { ended->notifyConsumer(); });
    }

private:
    // No reference is held across the data callback. The sink has to die with its consumer, or a close() made while
    // that callback is still on the stack would call a consumer that is gone.
    DataSinkImpl<T>* borrowSink() const { return sink_.lock().get(); }

    std::shared_ptr<Reactor> reactor_;
    Delegate<void()> onReady_;
    std::weak_ptr<DataSinkImpl<T>> sink_;
    std::uint32_t status_ = 0;
    bool closed_ = false;
    LivenessToken token_;
};

/// The consumer's end of a pipe, with room for one element. Held by shared pointer; event-loop thread only.
///
/// The data callback is called when an element has arrived or the source has closed.
template <typename T>
class DataSinkImpl {
public:
    explicit DataSinkImpl(Delegate<void()> onData = {}) : onData_(onData) {}
    DataSinkImpl(const DataSinkImpl&) = delete;
    DataSinkImpl& operator=(const DataSinkImpl&) = delete;

    /// Wakes a waiting producer, which then finds its offers refused.
    ~DataSinkImpl() { wakeSource(); }

    void setDataCallback(Delegate<void()> onData) { onData_ = onData; }

    /// True while a source is connected and alive.
    bool isLinked() const { return !source_.expired(); }

    bool hasElement() const { return !PipeElementTraits<T>::isEmpty(element_); }

    /// The pending element, in place.
    T& element() { return element_; }
    const T& element() const { return element_; }

    /// Takes the pending element out and wakes the source.
    [[nodiscard]] T take()
    {
        wakeSource();
        return std::exchange(element_, T());
    }

    /// Drops the pending element and wakes the source.
    void clear() { static_cast<void>(take()); }

    /// Has the producer's ready callback run on a later turn of the loop.
    void wakeSource()
    {
        if (const auto source = source_.lock())
            source->postCallback();
    }

    /// True once the source has closed. An element may still be pending.
    bool hasEnded() const { return ended_; }

    std::uint32_t status() const { return status_; }
    void setStatus(std::uint32_t status) { status_ = status; }

    /// Gives both ends the failed status and wakes the producer, so that it learns of the failure.
    void fail()
    {
        status_ = kPipeStatusFailed;
        if (const auto source = source_.lock())
            source->setStatus(kPipeStatusFailed);
        wakeSource();
    }

private:
    friend class DataSourceImpl<T>;

    void notifyConsumer()
    {
        if (onData_)
            onData_();
    }

    std::weak_ptr<DataSourceImpl<T>> source_;
    Delegate<void()> onData_;
    T element_{};
    bool ended_ = false;
    std::uint32_t status_ = 0;
};

/// Links two ends, each given by shared or weak pointer, and posts the producer's first ready callback. If the source
/// has already closed, the consumer's data callback is posted too. Throws std::logic_error when an end is gone.
template <typename SourceHandle, typename SinkHandle>
void connectSourceToSink(const SourceHandle& source, const SinkHandle& sink, std::shared_ptr<Reactor> reactor)
{
    SourceHandle::element_type::connect(std::weak_ptr(source).lock(), std::weak_ptr(sink).lock(), std::move(reactor));
}

} // namespace tervane
