#include "corvaapi/corva_context.h"

#include "corvaapi/corva_decoder_factory.h"
#include "corvaapi/dvr/connect_dvr_op.h"
#include "corvaapi/dvr/multi_dvr_credentials_provider.h"
#include "corvaapi/export/image_export.h"
#include "corvaapi/handle_registry.h"
#include "tvcore/core/asio_reactor.h"
#include "tvcore/core/buffers/buffer_pool.h"
#include "tvcore/core/random_source.h"
#include "tvcore/media/sample_pool.h"
#include "tvcore/net/asio_socket_factory.h"
#include "tvcore/net/async_ssl_socket_factory.h"
#include "tvcore/net/local_network_info.h"
#include "tvcore/net/net_name_resolver.h"
#include "tvcore/web/auth/basic_client_auth_scheme.h"
#include "tvcore/web/auth/scheme_client_authenticator.h"
#include "tvcore/web/client/net_http_client.h"
#include "tvcore/web/connection/net_http_connector_factory.h"

namespace tervane::corvaapi {

namespace {

constexpr std::size_t kBufferSize = 1024;

// Recorders have self-signed certificates, and the host has no way to name one that it trusts.
constexpr bool kVerifyPeer = false;
constexpr bool kAllowTls11 = false;

} // namespace

CorvaContext::CorvaContext()
    : reactor_(makeAsioReactor()), socketFactory_(std::make_shared<AsioSocketFactory>(reactor_)),
      bufferPool_(std::make_shared<BufferPool>(kBufferSize)),
      tlsSocketFactory_(std::make_shared<AsyncSslSocketFactory>(reactor_, socketFactory_, kVerifyPeer, kAllowTls11)),
      nameResolver_(std::make_shared<NetNameResolver>(reactor_)), localNetworkInfo_(createLocalNetworkInfo()),
      credentials_(std::make_shared<MultiDvrCredentialsProvider>()),
      httpClient_(createHttpClient(tlsSocketFactory_, credentials_)),
      samplePool_(std::make_shared<SamplePool>(bufferPool_)), randomSource_(std::make_shared<SecureRandomSource>()),
      decoderFactory_(std::make_shared<CorvaDecoderFactory>(reactor_)), audioOutputFactory_(openSoundDevice(reactor_))
{}

CorvaContext::~CorvaContext()
{
    // Queued work owns objects that own the reactor and the services, and the services' own ends queue more of it.
    reactor_->discardPendingWork();
    audioOutputFactory_ = nullptr;
    credentials_.reset();
    decoderFactory_.reset();
    randomSource_.reset();
    samplePool_.reset();
    httpClient_.reset();
    bufferPool_.reset();
    localNetworkInfo_.reset();
    nameResolver_.reset();
    tlsSocketFactory_.reset();
    socketFactory_.reset();
    reactor_->discardPendingWork();
}

std::shared_ptr<NetHttpClient> CorvaContext::createHttpClient(std::shared_ptr<AsyncSslSocketFactory> tls,
                                                              std::shared_ptr<CredentialsProvider> logins) const
{
    auto connectorFactory = std::make_shared<NetHttpConnectorFactory>(socketFactory_, std::move(tls), nameResolver_);
    // The client's own limits: so many connections in all, and a share of them for each peer, so that a recorder or
    // relay that stops answering holds back only the requests to it.
    auto client = std::make_shared<NetHttpClient>(reactor_, bufferPool_, std::move(connectorFactory));
    if (logins) {
        auto authenticator = std::make_shared<SchemeClientAuthenticator>();
        authenticator->addScheme(std::make_shared<BasicClientAuthScheme>(std::move(logins)));
        client->setAuthenticator(std::move(authenticator));
    }
    return client;
}

std::shared_ptr<Reactor> CorvaContext::reactor() const
{
    return reactor_;
}

std::shared_ptr<TimeProvider> CorvaContext::timeProvider() const
{
    return reactor_->timeProvider();
}

std::shared_ptr<CorvaContext> CorvaContext::enterRun(CorvaHandle handle)
{
    // The destroy erases the handle under the same table lock, and only then asks whether a thread runs.
    return HandleRegistry::lookupAnd<CorvaContext>(handle, [](CorvaContext& context) {
        const std::lock_guard lock(context.runMutex_);
        ++context.runningThreads_;
    });
}

void CorvaContext::run()
{
    try {
        if (beforeLoopStarts)
            beforeLoopStarts(*this);
        reactor_->run();
    } catch (...) {
        leaveRun();
        throw;
    }
    leaveRun();
}

void CorvaContext::leaveRun()
{
    {
        const std::lock_guard lock(runMutex_);
        if (--runningThreads_ > 0 || !handleDestroyed_)
            return;
    }
    retire();
}

bool CorvaContext::isRunning() const
{
    const std::lock_guard lock(runMutex_);
    return runningThreads_ > 0;
}

void CorvaContext::stop()
{
    reactor_->stop();
}

void CorvaContext::onHandleDestroyed()
{
    {
        const std::lock_guard lock(runMutex_);
        handleDestroyed_ = true;
        if (runningThreads_ > 0)
            return;
    }
    retire();
}

// Unfinished work holds this context, and only the loop could have ended it.
void CorvaContext::retire()
{
    const std::lock_guard lock(*reactor_);
    retired_ = true;
    HandleRegistry::eraseAllOf<AsyncOperation>(*this);
    HandleRegistry::eraseAllOf<ImageExport>(*this);
    reactor_->discardPendingWork();
}

std::shared_ptr<AsyncOperation> CorvaContext::startConnectDvr(const DvrAddress& address, const Credentials& credentials,
                                                              CorvaConnectCallback callback, void* user)
{
    credentials_->setCredentials(address, credentials);
    auto operation = std::make_shared<ConnectDvrOp>(shared_from_this(), callback, user);
    operation->start(address);
    return operation;
}

template <typename Kind>
CorvaHandle CorvaContext::fileUntilRetired(std::shared_ptr<Kind> work)
{
    const CorvaHandle handle = HandleRegistry::insert<Kind>(std::move(work));
    if (retired_)
        retire();
    return handle;
}

CorvaHandle CorvaContext::fileOperation(std::shared_ptr<AsyncOperation> operation)
{
    return fileUntilRetired(std::move(operation));
}

CorvaHandle CorvaContext::fileImageExport(std::shared_ptr<ImageExport> imageExport)
{
    return fileUntilRetired(std::move(imageExport));
}

} // namespace tervane::corvaapi
