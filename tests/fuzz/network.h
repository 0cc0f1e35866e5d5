#pragma once

#include "tests/fuzz/target.h"
#include "tests/support/manual_reactor.h"
#include "tests/support/net/fake_resolver.h"
#include "tests/support/net/scripted_socket.h"
#include "tvcore/core/buffers/buffer_pool.h"
#include "tvcore/core/random_source.h"
#include "tvcore/web/client/net_http_client.h"
#include "tvcore/web/connection/net_http_connector_factory.h"
#include "tvcore/web/web_service_client.h"

#include <functional>
#include <memory>
#include <string_view>

namespace tervane::test::fuzz {

inline constexpr const char* kEndlessOk = "HTTP/1.1 200 OK\r\n\r\n";

/// The real HTTP client on a manual loop, with a script for its servers. Every run of an input is the same.
///
/// It requires that no exception leaves the loop, that no peer can change the shape of a request, and that every
/// connection and buffer is back at the end. Declare it before its users.
class Network {
public:
    explicit Network(const Script& script);
    ~Network();

    void run() { reactor->runPending(); }
    /// Runs what is due after that time. Unlike ManualReactor::advance it costs the same for any duration.
    void skip(Duration duration);

    /// Sends the step's bytes. After them 'e' closes the connection, 'x' resets it and 't' stays silent for too long.
    void play(const Script::Step& step, ScriptedSocket& socket);
    /// The same, on the connection that has sent last.
    void play(const Script::Step& step);
    /// Answers the waiting request with status 200 and this body.
    void answer(std::string_view body);
    /// Lets every request that is still waiting time out.
    void outwait();

    void enableCookies();

    const std::shared_ptr<ManualReactor> reactor = std::make_shared<ManualReactor>();
    const std::shared_ptr<RandomSource> random;
    const std::shared_ptr<BufferPool> buffers;
    const std::shared_ptr<ScriptedSocketFactory> sockets = std::make_shared<ScriptedSocketFactory>(reactor);
    const std::shared_ptr<FakeResolver> resolver = std::make_shared<FakeResolver>(reactor);
    const std::shared_ptr<NetHttpConnectorFactory> connectors;
    std::shared_ptr<NetHttpClient> client;
    /// At http://dvr.test/.
    std::shared_ptr<WebServiceClient> service;
    std::function<void(ScriptedSocket& socket, std::string_view bytes)> onSend;

private:
    ScriptedSocket* lastSender_ = nullptr;
};

} // namespace tervane::test::fuzz
