#include "tvcore/net/tls/ssl_socket_state.h"

#include "tvcore/core/buffers/hex_dump.h"
#include "tvcore/core/log.h"
#include "tvcore/net/socket_error.h"

#include <openssl/err.h>
#include <openssl/ssl.h>

#include <cstdio>
#include <cstring>
#include <stdexcept>

namespace tervane {

namespace {

const Logger logger = getLogger("sslsocket");
const Logger messageLogger = getLogger("sslmsg");

/// Room for one full record with its header, padding and signature.
constexpr std::size_t kRingSize = 17408;
constexpr int kBioType = BIO_TYPE_SOURCE_SINK | 224;
constexpr int kHeartbeatContentType = 24;
/// Stands in for an error number when the raw socket throws instead of starting an operation.
constexpr int kErrorCannotStart = SSL_ERROR_SYSCALL;

SslSocketState& engineOf(BIO* bio)
{
    return *static_cast<SslSocketState*>(BIO_get_data(bio));
}

struct ContentType {
    int value;
};

std::ostream& operator<<(std::ostream& out, ContentType type)
{
    switch (type.value) {
    case SSL3_RT_CHANGE_CIPHER_SPEC: return out << "CHANGE_CIPHER_SPEC";
    case SSL3_RT_ALERT: return out << "ALERT";
    case SSL3_RT_HANDSHAKE: return out << "HANDSHAKE";
    case SSL3_RT_APPLICATION_DATA: return out << "APPLICATION_DATA";
    case kHeartbeatContentType: return out << "HEARTBEAT";
    case SSL3_RT_HEADER: return out << "HEADER";
    }
    char text[16];
    std::snprintf(text, sizeof text, "0x%x", static_cast<unsigned>(type.value));
    return out << text;
}

/// OpenSSL shows this callback record headers and protocol messages, never application data.
void traceMessage(int sent, int version, int contentType, const void* bytes, std::size_t length, SSL*, void* engine)
{
    CORVA_LOG(messageLogger, Debug, "[%s] %s 0x%x %s (%u bytes)%s", static_cast<SslSocketState*>(engine)->name(),
              sent ? ">>>" : "<<<", version, ContentType{contentType}, length, HexDump(bytes, length));
}

} // namespace

void SslSocketState::FreeSsl::operator()(SSL* ssl) const
{
    SSL_free(ssl);
}

SslSocketState::SslSocketState(std::shared_ptr<AsyncSocket> rawSocket, SSL_CTX* context)
    : rawSocket_(std::move(rawSocket)), ssl_(SSL_new(context))
{
    if (!ssl_)
        throw std::runtime_error("Failed to create new SSL state");
    rings_->input.init(kRingSize);
    rings_->output.init(kRingSize);

    BIO* const bio = BIO_new(bioMethod());
    if (!bio)
        throw std::runtime_error("Failed to create SSL BIO pair");
    BIO_set_data(bio, this);
    BIO_set_init(bio, 1);
    SSL_set_bio(ssl(), bio, bio);

    SSL_set_msg_callback(ssl(), &traceMessage);
    SSL_set_msg_callback_arg(ssl(), this);
    updateName();
}

SslSocketState::~SslSocketState()
{
    shutdown();
}

void SslSocketState::updateName()
{
    const SocketAddress peer = rawSocket_->peerAddress();
    name_ = peer.isValid() ? rawSocket_->localAddress().toString() + " <-> " + peer.toString() : "unconnected";
}

void SslSocketState::setPeerHostName(const std::string& hostName)
{
    // Only a verifying client names the server. A recorder might choose another site by the name, so it gets none.
    if ((SSL_get_verify_mode(ssl()) & SSL_VERIFY_PEER) == 0)
        return;

    const bool isName = !hostName.empty() && !isValidAddressString(kFamilyIpv4, hostName) &&
                        !isValidAddressString(kFamilyIpv6, hostName);
    if (SSL_set1_host(ssl(), hostName.c_str()) != 1 ||
        (isName && SSL_set_tlsext_host_name(ssl(), hostName.c_str()) != 1)) {
        ERR_clear_error();
        throw std::runtime_error("Failed to set peer host name");
    }
}

int SslSocketState::inputError() const
{
    // After a reset the peer's last bytes may still be on their way up, and the raw receive will end by itself.
    const bool waitingForAnswerToLostOutput = outputError_ != 0 && !isConnectionLostError(outputError_);
    return inputEnded_ || waitingForAnswerToLostOutput ? rawError_ : 0;
}

void SslSocketState::shutdown() noexcept
{
    if (!rawSocket_)
        return;
    CORVA_LOG(logger, Debug, "[%s] Shutting down socket", name_);
    observer_ = nullptr;

    if (SSL_is_init_finished(ssl())) {
        SSL_shutdown(ssl());
        ERR_clear_error();
    }
    ssl_.reset();

    try {
        rawSocket_->holdReference(rings_);
        rawSocket_->cancel();
    } catch (const std::exception& exception) {
        CORVA_LOG(logger, Warning, "[%s] Failed to cancel raw socket: %s", name_, exception.what());
    }
    rawSocket_.reset();
}

void SslSocketState::startSocketReceive()
{
    if (receiving_ || inputEnded_ || !rawSocket_ || rings_->input.isFull())
        return;

    SocketRingBuffer::WriteRegions storage;
    const BufferVector<MutableBuffer> regions = rings_->input.writableRegions(storage);
    CORVA_LOG(logger, Debug, "[%s] Starting read of %u bytes from socket: %s", name_, regions.totalBytes(), regions);
    // OpenSSL may be further up the stack, and no exception must pass through it.
    try {
        rawSocket_->receive(regions, false, makeDelegate<&SslSocketState::onSocketReceive>(this));
        receiving_ = true;
    } catch (const std::exception& exception) {
        CORVA_LOG(logger, Debug, "[%s] Failed to start raw receive: %s", name_, exception.what());
        endInput(kErrorCannotStart);
    }
}

void SslSocketState::onSocketReceive(std::size_t bytes, int error, bool endOfStream)
{
    const auto self = shared_from_this(); // The observer may drop the connection.
    receiving_ = false;

    // Some transports deliver their last bytes together with the end, and some give the end no error number.
    if (error != 0 || endOfStream) {
        CORVA_LOG(logger, Debug, "[%s] Raw receive error %d/%d", name_, error, endOfStream);
        endInput(error != 0 ? error : kErrorEndOfStream);
    }
    if (bytes != 0) {
        CORVA_LOG(logger, Debug, "[%s] Read %u bytes from socket", name_, bytes);
        rings_->input.advanceWrite(bytes);
        if (observer_)
            observer_->onSslProgress();
    }

    startSocketReceive();
    if (inputEnded_ && observer_)
        observer_->onRawSocketError(rawError_, endOfStream);
}

void SslSocketState::startSocketSend()
{
    if (sending_ || outputError_ != 0 || !rawSocket_ || rings_->output.isEmpty())
        return;

    SocketRingBuffer::ReadRegions storage;
    const BufferVector<ConstBuffer> regions = rings_->output.readableRegions(storage);
    CORVA_LOG(logger, Debug, "[%s] Sending %u bytes from output buffer: %s", name_, regions.totalBytes(), regions);
    try {
        rawSocket_->send(regions, makeDelegate<&SslSocketState::onSocketSend>(this));
        sending_ = true;
    } catch (const std::exception& exception) {
        CORVA_LOG(logger, Debug, "[%s] Failed to start raw send: %s", name_, exception.what());
        endOutput(kErrorCannotStart);
    }
}

void SslSocketState::onSocketSend(std::size_t bytes, int error)
{
    const auto self = shared_from_this();
    sending_ = false;

    if (error != 0) {
        CORVA_LOG(logger, Debug, "[%s] Raw send error %d", name_, error);
        endOutput(error);
    } else {
        CORVA_LOG(logger, Debug, "[%s] Sent %u bytes from output buffer", name_, bytes);
        rings_->output.advanceRead(bytes);
        startSocketSend();
    }

    if (!observer_)
        return;
    if (outputError_ != 0)
        observer_->onRawSocketError(outputError_, false);
    else
        observer_->onSslProgress();
}

void SslSocketState::endInput(int error)
{
    inputEnded_ = true;
    if (rawError_ == 0)
        rawError_ = error;
}

void SslSocketState::endOutput(int error)
{
    outputError_ = error;
    if (rawError_ == 0)
        rawError_ = error;
}

const BIO_METHOD* SslSocketState::bioMethod()
{
    // Never freed, since a connection may still be open while the process runs its static destructors.
    static const BIO_METHOD* const method = [] {
        BIO_METHOD* const created = BIO_meth_new(kBioType, "SslSocketState");
        if (!created)
            throw std::runtime_error("Failed to create SSL BIO pair");
        BIO_meth_set_read(created, &bioRead);
        BIO_meth_set_write(created, &bioWrite);
        BIO_meth_set_puts(created, &bioPuts);
        BIO_meth_set_ctrl(created, &bioCtrl);
        return created;
    }();
    return method;
}

int SslSocketState::bioRead(BIO* bio, char* data, int length)
{
    BIO_clear_retry_flags(bio);
    if (!BIO_get_init(bio) || !data || length <= 0)
        return 0;
    if (const int count = engineOf(bio).readInput(data, length))
        return count;
    BIO_set_retry_read(bio);
    return -1;
}

int SslSocketState::bioWrite(BIO* bio, const char* data, int length)
{
    BIO_clear_retry_flags(bio);
    if (!BIO_get_init(bio) || !data || length <= 0)
        return 0;
    if (const int count = engineOf(bio).writeOutput(data, length))
        return count;
    BIO_set_retry_write(bio);
    return -1;
}

int SslSocketState::bioPuts(BIO* bio, const char* text)
{
    return bioWrite(bio, text, static_cast<int>(std::strlen(text)));
}

long SslSocketState::bioCtrl(BIO* bio, int command, long number, void*)
{
    CORVA_LOG(logger, Debug, "bioCtrl(%d, %d)", command, number);
    switch (command) {
    case BIO_CTRL_GET_CLOSE: return BIO_get_shutdown(bio);
    case BIO_CTRL_SET_CLOSE: BIO_set_shutdown(bio, static_cast<int>(number)); return 0;
    case BIO_CTRL_PENDING: return static_cast<long>(engineOf(bio).rings_->input.count());
    case BIO_CTRL_WPENDING: return static_cast<long>(engineOf(bio).rings_->output.count());
    case BIO_CTRL_FLUSH:
    case BIO_CTRL_DUP: return 1;
    default: return 0;
    }
}

int SslSocketState::readInput(char* data, int length)
{
    const auto count = static_cast<int>(rings_->input.read(data, static_cast<std::size_t>(length)));
    CORVA_LOG(logger, Debug, "[%s] Read %d of %d bytes from input buffer", name_, count, length);
    if (count != 0)
        startSocketReceive();
    return count;
}

int SslSocketState::writeOutput(const char* data, int length)
{
    // A read may have to write too, and must not wait for room that will never come.
    if (outputError_ != 0)
        return length;

    const auto count = static_cast<int>(rings_->output.write(data, static_cast<std::size_t>(length)));
    CORVA_LOG(logger, Debug, "[%s] Wrote %d of %d bytes to output buffer", name_, count, length);
    startSocketSend();
    return count;
}

} // namespace tervane
