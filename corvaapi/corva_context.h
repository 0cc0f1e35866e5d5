#pragma once

#include "corvaapi/include/corvaapi.h"
#include "corvaapi/output/sound.h"

#include <memory>
#include <mutex>

namespace tervane {

class AsioReactor;
class AsyncSocketFactory;
class AsyncSslSocketFactory;
class BufferPool;
class CredentialsProvider;
class DecoderFactory;
class HttpClient;
class LocalNetworkInfo;
class NameResolver;
class NetHttpClient;
class RandomSource;
class Reactor;
class SamplePool;
class TimeProvider;
struct Credentials;

namespace corvaapi {

class AsyncOperation;
class ImageExport;
class MultiDvrCredentialsProvider;
struct DvrAddress;

/// One event loop and the services that everything on it shares. It lives while its handle or anything made from it
/// does, and is never destroyed under its own lock.
class CorvaContext : public std::enable_shared_from_this<CorvaContext> {
public:
    CorvaContext();
    ~CorvaContext();
    CorvaContext(const CorvaContext&) = delete;
    CorvaContext& operator=(const CorvaContext&) = delete;

    /// Only tests set it: it runs on a thread that has found the context and is about to start its loop.
    static inline void (*beforeLoopStarts)(CorvaContext& context) = nullptr;

    // These five are for any thread, without the loop's lock.
    /// Counts the calling thread as running from the moment its handle is found, so that a destroy in between does not
    /// retire the context under it. Empty for an unknown handle.
    static std::shared_ptr<CorvaContext> enterRun(CorvaHandle handle);
    /// Runs the loop on a thread that `enterRun` has counted.
    void run();
    bool isRunning() const;
    void stop();
    /// Nobody can begin to run the loop any more, so the context retires as soon as no thread is in `run`.
    void onHandleDestroyed();

    // These three want the loop's lock.
    std::shared_ptr<AsyncOperation> startConnectDvr(const DvrAddress& address, const Credentials& credentials,
                                                    CorvaConnectCallback callback, void* user);
    /// Files work that has been started and that the host never destroys: it unfiles itself when it ends, and goes with
    /// the context's retirement when it cannot end.
    CorvaHandle fileOperation(std::shared_ptr<AsyncOperation> operation);
    CorvaHandle fileImageExport(std::shared_ptr<ImageExport> imageExport);

    std::shared_ptr<Reactor> reactor() const;
    std::shared_ptr<TimeProvider> timeProvider() const;
    const std::shared_ptr<AsyncSocketFactory>& socketFactory() const { return socketFactory_; }
    const std::shared_ptr<BufferPool>& bufferPool() const { return bufferPool_; }
    /// Accepts any certificate.
    const std::shared_ptr<AsyncSslSocketFactory>& tlsSocketFactory() const { return tlsSocketFactory_; }
    const std::shared_ptr<NameResolver>& nameResolver() const { return nameResolver_; }
    const std::shared_ptr<LocalNetworkInfo>& localNetworkInfo() const { return localNetworkInfo_; }
    /// For direct recorders, whose logins it knows.
    const std::shared_ptr<HttpClient>& httpClient() const { return httpClient_; }
    const std::shared_ptr<SamplePool>& samplePool() const { return samplePool_; }
    const std::shared_ptr<RandomSource>& randomSource() const { return randomSource_; }
    const std::shared_ptr<DecoderFactory>& decoderFactory() const { return decoderFactory_; }
    /// Empty in a context without sound.
    const AudioOutputFactory& audioOutputFactory() const { return audioOutputFactory_; }

    /// One more HTTP client, with connections of its own. With `logins` it answers Basic challenges.
    std::shared_ptr<NetHttpClient> createHttpClient(std::shared_ptr<AsyncSslSocketFactory> tls,
                                                    std::shared_ptr<CredentialsProvider> logins) const;

private:
    void leaveRun();
    void retire();
    template <typename Kind>
    CorvaHandle fileUntilRetired(std::shared_ptr<Kind> work);

    const std::shared_ptr<AsioReactor> reactor_;
    std::shared_ptr<AsyncSocketFactory> socketFactory_;
    std::shared_ptr<BufferPool> bufferPool_;
    std::shared_ptr<AsyncSslSocketFactory> tlsSocketFactory_;
    std::shared_ptr<NameResolver> nameResolver_;
    std::shared_ptr<LocalNetworkInfo> localNetworkInfo_;
    std::shared_ptr<MultiDvrCredentialsProvider> credentials_;
    std::shared_ptr<HttpClient> httpClient_;
    std::shared_ptr<SamplePool> samplePool_;
    std::shared_ptr<RandomSource> randomSource_;
    std::shared_ptr<DecoderFactory> decoderFactory_;
    AudioOutputFactory audioOutputFactory_;

    /// The loop will never turn again. Guarded by the loop's lock.
    bool retired_ = false;

    // Guards the following. It may be taken under the contexts' table lock, and no other lock is taken under it.
    mutable std::mutex runMutex_;
    int runningThreads_ = 0;
    bool handleDestroyed_ = false;
};

} // namespace corvaapi
} // namespace tervane
