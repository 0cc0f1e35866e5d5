#pragma once

#include "tests/support/manual_reactor.h"
#include "tests/support/net/scripted_socket.h"
#include "tvcore/core/buffers/buffer_pool.h"
#include "tvcore/core/random_source.h"
#include "tvcore/media/sample_pool.h"
#include "tvcore/web/web_service_client.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <string_view>

namespace tervane {
class HttpClient;
}

namespace tervane::test {

/// The services of a context on a manual loop, with the real HTTP client over sockets whose peers the test plays.
/// Every buffer has to be back in the pool at the end.
class ScriptedNetwork : public testing::Test {
protected:
    static constexpr const char* kHost = "recorder.test:8000";
    static constexpr const char* kOtherHost = "other.test:8000";
    static constexpr const char* kEmptyOk = "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n";
    static constexpr const char* kEndlessOk = "HTTP/1.1 200 OK\r\n\r\n";
    static constexpr const char* kNotFound = "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n";
    /// Room for the largest object, but not for the size that a hostile one declares.
    static constexpr std::size_t kMaxBuffers = 100'000;

    /// One HTTP request as it went out, and the way to answer it.
    struct Request {
        std::shared_ptr<ScriptedSocket> socket;
        std::string head;
        /// Without the chunked coding.
        std::string body;
    };

    ScriptedNetwork();
    ~ScriptedNetwork() override;

    void run() { reactor->runPending(); }
    void feed(ScriptedSocket& socket, std::string_view bytes);

    bool hasRequest(std::string_view start);
    /// Takes the request that begins with this text. Throws when there is none.
    Request takeRequest(std::string_view start);
    Request answer(std::string_view start, std::string_view reply);

    const std::shared_ptr<ManualReactor> reactor = std::make_shared<ManualReactor>();
    const std::shared_ptr<BufferPool> buffers = std::make_shared<BufferPool>(1024, 0, kMaxBuffers);
    const std::shared_ptr<SamplePool> samples = std::make_shared<SamplePool>(buffers);
    const std::shared_ptr<RandomSource> random = std::make_shared<SecureRandomSource>();
    const std::shared_ptr<ScriptedSocketFactory> sockets = std::make_shared<ScriptedSocketFactory>(reactor);
    std::shared_ptr<HttpClient> httpClient;
    std::shared_ptr<WebServiceClient> service;

private:
    std::shared_ptr<ScriptedSocket> findRequest(std::string_view start);
};

} // namespace tervane::test
