#pragma once

#include "tvcore/net/async_socket.h"
#include "tvcore/net/socket_ring_buffer.h"

#include <memory>
#include <string>

struct bio_method_st;
struct bio_st;
struct ssl_ctx_st;
struct ssl_st;

namespace tervane {

/// The engine of one TLS connection: it owns the OpenSSL object and pumps ciphertext between that and a raw socket,
/// through two rings whose size is the flow control. Its owner makes the OpenSSL calls, and repeats one that has to
/// wait when the engine reports progress. Held by shared pointer; event-loop thread only.
class SslSocketState : public std::enable_shared_from_this<SslSocketState> {
public:
    class Observer {
    public:
        /// Ciphertext has arrived or left.
        virtual void onSslProgress() = 0;
        /// The raw socket has failed or was closed. The error is never 0. Input may still be buffered.
        virtual void onRawSocketError(int error, bool endOfStream) = 0;

    protected:
        ~Observer() = default;
    };

    SslSocketState(std::shared_ptr<AsyncSocket> rawSocket, ssl_ctx_st* context);
    ~SslSocketState();

    void setObserver(Observer* observer) { observer_ = observer; }

    /// Both are null after shutdown.
    ssl_st* ssl() const { return ssl_.get(); }
    std::shared_ptr<AsyncSocket> rawSocket() const { return rawSocket_; }

    /// Names the connection in log lines.
    const std::string& name() const { return name_; }
    void updateName();

    void setPeerHostName(const std::string& hostName);

    /// The owner calls this once; from then on the engine reads whenever it has room.
    void startSocketReceive();

    /// The first error of the raw socket in either direction, or 0.
    int rawError() const { return rawError_; }
    /// Not 0 once there is no point in waiting for more input than is buffered.
    int inputError() const;
    /// Not 0 once nothing can be sent any more. What OpenSSL writes from then on is discarded.
    int outputError() const { return outputError_; }

    /// Queues a close-notify and lets go of everything at once, without waiting for buffered output to be sent.
    void shutdown() noexcept;

private:
    /// Shared with the raw socket at shutdown, because its cancelled operations may still use the rings.
    struct Rings {
        SocketRingBuffer input;
        SocketRingBuffer output;
    };

    struct FreeSsl {
        void operator()(ssl_st* ssl) const;
    };

    static const bio_method_st* bioMethod();
    static int bioRead(bio_st* bio, char* data, int length);
    static int bioWrite(bio_st* bio, const char* data, int length);
    static int bioPuts(bio_st* bio, const char* text);
    static long bioCtrl(bio_st* bio, int command, long number, void* pointer);

    int readInput(char* data, int length);
    int writeOutput(const char* data, int length);
    void startSocketSend();
    void onSocketReceive(std::size_t bytes, int error, bool endOfStream);
    void onSocketSend(std::size_t bytes, int error);
    void endInput(int error);
    void endOutput(int error);

    std::shared_ptr<AsyncSocket> rawSocket_;
    std::shared_ptr<Rings> rings_ = std::make_shared<Rings>();
    std::unique_ptr<ssl_st, FreeSsl> ssl_;
    Observer* observer_ = nullptr;
    std::string name_;

    bool receiving_ = false;
    bool sending_ = false;
    bool inputEnded_ = false;
    int outputError_ = 0;
    int rawError_ = 0;
};

} // namespace tervane
