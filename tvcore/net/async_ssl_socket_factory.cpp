/*
 * Keeps one OpenSSL context for the sockets it wraps and one for listeners, and puts TLS around
 * what the base factory makes. The constructor sets up both; the load methods then add roots to
 * the client context, or a certificate and key to the server context. They change the contexts
 * under the reactor's lock, and a failed load leaves through require() as an exception.
 */
#include "tvcore/net/async_ssl_socket_factory.h"

#include "tvcore/core/log.h"
#include "tvcore/core/reactor.h"
#include "tvcore/net/tls/async_ssl_listener.h"
#include "tvcore/net/tls/async_ssl_socket.h"
#include "tvcore/net/tls/system_trust_store.h"

#include <openssl/err.h>
#include <openssl/ssl.h>

#include <mutex>
#include <stdexcept>

namespace tervane {

namespace {

const Logger logger = getLogger("sslfactory");

constexpr const char* kServerCipherList = "HIGH:!LOW:!ADH:!MD5:!RC4:!SRP:!PSK:!DSS:!3DES:!aNULL";

/// OpenSSL's security levels. Only the lowest admits TLS before 1.2; the other asks for 112 bits of strength.
constexpr int kSecurityLevelLegacy = 0;
constexpr int kSecurityLevelStandard = 2;

// The OpenSSL call has already run when its result arrives here, so clearing drops the errors it
// queued. That queue belongs to the thread, and leftovers could make a later SSL_get_error
// misjudge an unrelated connection.
void require(bool ok, const char* failureText)
{
    ERR_clear_error();
    if (!ok)
        throw std::runtime_error(failureText);
}

std::shared_ptr<SSL_CTX> makeContext(const SSL_METHOD* method, const char* failureText)
{
    // If creation fails, the deleter still runs on the null pointer as the throw unwinds;
    // SSL_CTX_free ignores null.
    std::shared_ptr<SSL_CTX> context(SSL_CTX_new(method), &SSL_CTX_free);
    require(context != nullptr, failureText);
    return context;
}

} // namespace

// As a base class this runs before the factory's constructor body. The first SSL_CTX_new would
// otherwise initialise the library with its defaults, and later calls could not undo that.
OpensslInit::OpensslInit()
{
    // The library reads no configuration, and OpenSSL would otherwise follow openssl.cnf and OPENSSL_CONF.
    static std::once_flag once;
    std::call_once(once,
                   [] { OPENSSL_init_ssl(OPENSSL_INIT_NO_LOAD_CONFIG | OPENSSL_INIT_LOAD_SSL_STRINGS, nullptr); });
}

AsyncSslSocketFactory::AsyncSslSocketFactory(std::shared_ptr<Reactor> reactor,
                                             std::shared_ptr<AsyncSocketFactory> baseFactory, bool verifyPeer,
                                             bool allowTls11)
    : reactor_(std::move(reactor)), baseFactory_(std::move(baseFactory))
{
    const std::lock_guard lock(*reactor_);
    clientContext_ = makeContext(TLS_client_method(), "Failed to create SSL client context");
    serverContext_ = makeContext(TLS_server_method(), "Failed to create SSL server context");
    setVerifyPeer(verifyPeer);

    SSL_CTX* const server = serverContext_.get();
    SSL_CTX_set_options(server, SSL_OP_ALL | SSL_OP_NO_COMPRESSION);
    // Version and security level move together: with allowTls11 the minimum is TLS 1.1 at level 0,
    // without it TLS 1.2 at level 2. Lowering the minimum alone would not admit TLS 1.1.
    SSL_CTX_set_min_proto_version(server, allowTls11 ? TLS1_1_VERSION : TLS1_2_VERSION);
    SSL_CTX_set_security_level(server, allowTls11 ? kSecurityLevelLegacy : kSecurityLevelStandard);
    setCipherList(kServerCipherList);
}

AsyncSslSocketFactory::~AsyncSslSocketFactory()
{
    // The contexts are let go here because the members' own destruction comes after the lock is
    // released. A listener shares the server context and can keep it alive longer.
    const std::lock_guard lock(*reactor_);
    clientContext_.reset();
    serverContext_.reset();
}

void AsyncSslSocketFactory::setVerifyPeer(bool verifyPeer)
{
    SSL_CTX* const client = clientContext_.get();
    // SSL_CTX_set_verify replaces mode and callback together, so the present callback is passed
    // back in to keep it.
    SSL_CTX_set_verify(client, verifyPeer ? SSL_VERIFY_PEER : SSL_VERIFY_NONE, SSL_CTX_get_verify_callback(client));
    SSL_CTX_set_security_level(client, verifyPeer ? kSecurityLevelStandard : kSecurityLevelLegacy);
    SSL_CTX_set_min_proto_version(client, verifyPeer ? TLS1_2_VERSION : TLS1_VERSION);
    // Options add up in a bit mask, so turning verification on has to clear the bit explicitly.
    // The bit admits servers without secure renegotiation.
    if (verifyPeer)
        SSL_CTX_clear_options(client, SSL_OP_LEGACY_SERVER_CONNECT);
    else
        SSL_CTX_set_options(client, SSL_OP_LEGACY_SERVER_CONNECT);
}

std::shared_ptr<AsyncSocket> AsyncSslSocketFactory::createSocket(int family, int type, int protocol)
{
    return wrapSocket(baseFactory_->createSocket(family, type, protocol));
}

std::shared_ptr<AsyncListener> AsyncSslSocketFactory::createListener(int family, int type, int protocol)
{
    return std::make_shared<AsyncSslListener>(reactor_, baseFactory_->createListener(family, type, protocol),
                                              serverContext_);
}

std::shared_ptr<SecureSocket> AsyncSslSocketFactory::wrapSocket(std::shared_ptr<AsyncSocket> socket)
{
    return std::make_shared<AsyncSslSocket>(reactor_, std::move(socket), clientContext_.get());
}

void AsyncSslSocketFactory::loadVerifyFile(const std::string& path)
{
    const std::lock_guard lock(*reactor_);
    require(SSL_CTX_load_verify_locations(clientContext_.get(), path.c_str(), nullptr) == 1,
            "Failed to load verify file");
    // Comes after the load, so a failure leaves the mode as it was. On a factory made without
    // verification, success also raises the client's minimum from TLS 1.0 to 1.2.
    setVerifyPeer(true);
}

void AsyncSslSocketFactory::loadSystemTrustStore()
{
    const std::lock_guard lock(*reactor_);
    require(addSystemRoots(clientContext_.get()), "Failed to load system trust store");
    setVerifyPeer(true);
}

void AsyncSslSocketFactory::loadCertificateChainFile(const std::string& path)
{
    const std::lock_guard lock(*reactor_);
    require(SSL_CTX_use_certificate_chain_file(serverContext_.get(), path.c_str()) == 1,
            "Failed to load certificate chain file");
}

void AsyncSslSocketFactory::loadPrivateKeyFile(const std::string& path)
{
    const std::lock_guard lock(*reactor_);
    // OpenSSL compares the key with a certificate already loaded, so loading the chain first lets
    // a mismatch fail here.
    require(SSL_CTX_use_PrivateKey_file(serverContext_.get(), path.c_str(), SSL_FILETYPE_PEM) == 1,
            "Failed to load private key file");
}

int AsyncSslSocketFactory::setCipherList(const std::string& cipherList)
{
    CORVA_LOG(logger, Debug, "Setting server cipher list to %s", cipherList);
    const int result = SSL_CTX_set_cipher_list(serverContext_.get(), cipherList.c_str());
    ERR_clear_error();
    return result;
}

} // namespace tervane
