#include "tests/zel/scripted_network.h"

#include "tests/support/net/fake_resolver.h"
#include "tvcore/web/basic_web_service_client.h"
#include "tvcore/web/client/net_http_client.h"
#include "tvcore/web/connection/net_http_connector_factory.h"

#include <stdexcept>

namespace tervane::test {

namespace {

std::string joinChunks(std::string text)
{
    std::string body;
    while (const std::size_t size = std::stoul(text, nullptr, 16)) {
        const std::size_t start = text.find("\r\n") + 2;
        body += text.substr(start, size);
        text.erase(0, start + size + 2);
    }
    return body;
}

} // namespace

ScriptedNetwork::ScriptedNetwork()
{
    auto resolver = std::make_shared<FakeResolver>(reactor);
    resolver->add("recorder.test", SocketAddress(kFamilyIpv4, "192.0.2.1", 0));
    resolver->add("other.test", SocketAddress(kFamilyIpv4, "192.0.2.2", 0));
    httpClient = std::make_shared<NetHttpClient>(reactor, buffers,
                                                 std::make_shared<NetHttpConnectorFactory>(sockets, nullptr, resolver));
    service = std::make_shared<BasicWebServiceClient>(httpClient, Uri::build("http", kHost, "/"));
}

ScriptedNetwork::~ScriptedNetwork()
{
    run();
    service.reset();
    httpClient.reset();
    run();
    sockets->sockets.clear();
    reactor->discardPendingWork();
    EXPECT_EQ(samples->outstanding(), 0u);
    EXPECT_EQ(buffers->buffersInUse(), 0u);
}

void ScriptedNetwork::feed(ScriptedSocket& socket, std::string_view bytes)
{
    socket.feed(bytes);
    run();
}

std::shared_ptr<ScriptedSocket> ScriptedNetwork::findRequest(std::string_view start)
{
    run();
    for (const auto& socket : sockets->sockets) {
        if (!socket->sent.empty() && socket->sent.starts_with(start))
            return socket;
    }
    return nullptr;
}

bool ScriptedNetwork::hasRequest(std::string_view start)
{
    return findRequest(start) != nullptr;
}

ScriptedNetwork::Request ScriptedNetwork::takeRequest(std::string_view start)
{
    const auto socket = findRequest(start);
    if (!socket)
        throw std::runtime_error("No request begins with " + std::string(start));

    const std::string text = socket->takeSent();
    const std::size_t headSize = text.find("\r\n\r\n") + 4;
    Request request{socket, text.substr(0, headSize), text.substr(headSize)};
    if (request.head.find("Transfer-Encoding: chunked") != std::string::npos)
        request.body = joinChunks(request.body);
    return request;
}

ScriptedNetwork::Request ScriptedNetwork::answer(std::string_view start, std::string_view reply)
{
    Request request = takeRequest(start);
    feed(*request.socket, reply);
    return request;
}

} // namespace tervane::test
