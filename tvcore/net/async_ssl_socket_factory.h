#pragma once

#include "tvcore/net/secure_socket.h"

#include <memory>
#include <string>

struct ssl_ctx_st;

namespace tervane {

class Reactor;

/// Base of the classes that need OpenSSL to be initialised.
struct OpensslInit {
    OpensslInit();
};

/// Wraps the sockets and listeners of another factory in TLS, and owns the client and server settings they share.
///
/// A client that verifies its peer asks for TLS 1.2 or later and sound key sizes. One that does not accepts any
/// certificate and also old protocol versions, because that is what recorders in the field offer.
///
/// Settings apply to the sockets made afterwards. The load operations throw std::runtime_error on failure.
class AsyncSslSocketFactory final : public AsyncSocketFactory, public SecureSocketWrapper, private OpensslInit {
public:
    /// verifyPeer concerns clients and needs roots from one of the two operations that load them. allowTls11 concerns
    /// listeners.
    AsyncSslSocketFactory(std::shared_ptr<Reactor> reactor, std::shared_ptr<AsyncSocketFactory> baseFactory,
                          bool verifyPeer, bool allowTls11);
    ~AsyncSslSocketFactory() override;

    /// The socket is a SecureSocket.
    std::shared_ptr<AsyncSocket> createSocket(int family, int type, int protocol) override;
    std::shared_ptr<AsyncListener> createListener(int family, int type, int protocol) override;
    std::shared_ptr<SecureSocket> wrapSocket(std::shared_ptr<AsyncSocket> socket) override;

    /// Trusts the certificates of a PEM file and turns verification on.
    void loadVerifyFile(const std::string& path);
    /// Trusts the platform's root certificates and turns verification on. It can take a tenth of a second or more.
    void loadSystemTrustStore();

    /// What listeners present to their clients, as PEM files.
    void loadCertificateChainFile(const std::string& path);
    void loadPrivateKeyFile(const std::string& path);
    /// Sets the ciphers of listeners, in OpenSSL's notation. Gives 1, or 0 if the list selects none.
    int setCipherList(const std::string& cipherList);

private:
    void setVerifyPeer(bool verifyPeer);

    std::shared_ptr<Reactor> reactor_;
    std::shared_ptr<AsyncSocketFactory> baseFactory_;
    std::shared_ptr<ssl_ctx_st> clientContext_;
    std::shared_ptr<ssl_ctx_st> serverContext_;
};

} // namespace tervane
