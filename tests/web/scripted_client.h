#pragma once

#include "tests/support/manual_reactor.h"
#include "tests/support/net/fake_resolver.h"
#include "tests/support/net/scripted_socket.h"
#include "tests/web/call.h"
#include "tvcore/net/async_ssl_socket_factory.h"
#include "tvcore/web/client/net_http_client.h"
#include "tvcore/web/connection/http_connection_pool.h"
#include "tvcore/web/connection/net_http_connector_factory.h"

#include <gtest/gtest.h>

namespace tervane::test {

inline const std::string kHello = "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello";
inline const std::string kChunkedHead = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";

/// The real client on a manual loop, with the test playing every server. At its end no connection may still be lent.
struct ScriptedClient {
    explicit ScriptedClient(std::size_t maxTotal = 0, std::size_t maxPerDestination = 0, std::size_t maxBuffers = 0)
        : buffers(std::make_shared<BufferPool>(1024, maxBuffers, maxBuffers)),
          client(std::make_shared<NetHttpClient>(reactor, buffers, connectors, maxTotal, maxPerDestination))
    {
        resolver->add("dvr.test", "10.0.0.1");
        resolver->add("other.test", "10.0.0.2");
    }

    ~ScriptedClient()
    {
        run();
        if (client) {
            EXPECT_EQ(pool().usedCount(), 0u);
        }
        client.reset();
        reactor->discardPendingWork();
    }

    /// Starts over with a client made as the library makes its own, with every limit left to the client.
    void useDefaultLimits() { client = std::make_shared<NetHttpClient>(reactor, buffers, connectors); }

    /// Starts over with a client that can do TLS, which is too slow to set up for every case of a table.
    void enableTls()
    {
        connectors = std::make_shared<NetHttpConnectorFactory>(
            sockets, std::make_shared<AsyncSslSocketFactory>(reactor, sockets, false, false), resolver);
        client = std::make_shared<NetHttpClient>(reactor, buffers, connectors);
    }

    std::unique_ptr<Call> make(const char* method, const Uri& url = "http://dvr.test/")
    {
        return std::make_unique<Call>(reactor,
                                      client->createRequest(method, url.scheme(), url.authority(), url.pathAndQuery()));
    }

    /// Sends a request and runs until it waits for the server.
    std::unique_ptr<Call> start(const char* method = "GET", const Uri& url = "http://dvr.test/")
    {
        auto call = make(method, url);
        call->send();
        run();
        return call;
    }

    /// The server of the newest connection sends this.
    void reply(std::string_view bytes)
    {
        socket().feed(bytes);
        run();
    }

    void hangUp()
    {
        socket().feedEnd();
        run();
    }

    void run() { reactor->runPending(); }
    ScriptedSocket& socket() { return sockets->last(); }
    std::size_t connections() const { return sockets->sockets.size(); }
    const HttpConnectionPool& pool() const { return client->connectionPool(); }
    BufferChain chain(std::string_view bytes) { return makeBufferChain(bytes, *buffers); }

    std::shared_ptr<ManualReactor> reactor = std::make_shared<ManualReactor>();
    std::shared_ptr<ScriptedSocketFactory> sockets = std::make_shared<ScriptedSocketFactory>(reactor);
    std::shared_ptr<FakeResolver> resolver = std::make_shared<FakeResolver>(reactor);
    std::shared_ptr<NetHttpConnectorFactory> connectors =
        std::make_shared<NetHttpConnectorFactory>(sockets, nullptr, resolver);
    std::shared_ptr<BufferPool> buffers;
    std::shared_ptr<NetHttpClient> client;
};

} // namespace tervane::test
