/*
 * Runs the HTTP and WebSocket client against real processes on the loopback interface: nginx,
 * tinyproxy and a Python WebSocket server, each test once over plain TCP and once over TLS. A test
 * first calls startNginx or openWebSocket, which put their process into the same slot, then
 * creates calls and runs the reactor until they end. The client lives as long as the fixture, so
 * pooled connections, logins and cookies carry over from one fetch to the next within a test.
 */
#include "tests/support/files.h"
#include "tests/support/log_capture.h"
#include "tests/support/net/tcp_option.h"
#include "tests/support/net/test_certificates.h"
#include "tests/support/peer_process.h"
#include "tests/support/run_until.h"
#include "tests/web/call.h"
#include "tests/web/socket_user.h"
#include "tvcore/net/asio_socket_factory.h"
#include "tvcore/net/async_ssl_socket_factory.h"
#include "tvcore/net/net_name_resolver.h"
#include "tvcore/web/client/net_http_client.h"
#include "tvcore/web/connection/net_http_connector_factory.h"
#include "tvcore/web/cookies/memory_cookie_store.h"
#include "tvcore/web/websocket/web_socket_connector.h"

#include <gtest/gtest.h>

#include <optional>

namespace tervane::test {
namespace {

// The words starting with @ are placeholders that startNginx fills in, and relative paths resolve
// inside the temporary folder. X-Connection carries nginx's serial number of the connection, so
// two responses with equal values came over the same one; "always" adds it to error responses too.
// A location with its own add_header does not inherit these fields, so /login and /logout answer
// without them. The body size limit is off because nginx's default would refuse the 3,000,000-byte
// upload.
constexpr const char* kNginxConfig = R"(
daemon off;
master_process off;
pid nginx.pid;
error_log stderr crit;
events {}
http {
    access_log off;
    client_body_temp_path temp;
    proxy_temp_path temp;
    fastcgi_temp_path temp;
    uwsgi_temp_path temp;
    scgi_temp_path temp;
    client_max_body_size 0;
    server {
        listen 127.0.0.1:@HTTP;
        listen 127.0.0.1:@TLS ssl;
        ssl_certificate @CERTIFICATE;
        ssl_certificate_key @KEY;
        root .;
        add_header X-Connection $connection always;
        add_header X-Scheme $scheme always;
        dav_methods PUT;

        # A filter that may change the body makes its length unknown.
        location = /chunked { ssi on; ssi_types *; alias file; }
        location = /until-close { ssi on; ssi_types *; alias file; chunked_transfer_encoding off; }
        location = /204 { return 204; }
        location = /304 { return 304; }
        location = /private { auth_basic recorder; auth_basic_user_file users; alias file; }
        location = /absolute { return 302 $scheme://127.0.0.1:$server_port/relative; }
        location = /relative { absolute_redirect off; return 307 /private; }
        location = /downgrade { return 301 http://127.0.0.1:@HTTP/private; }
        location = /login { add_header Set-Cookie "id=7; Path=/"; return 204; }
        location = /logout { add_header Set-Cookie "id=0; Path=/; Expires=Thu, 01 Jan 1970 00:00:00 GMT"; return 204; }
        location = /echo { return 200 "[$http_cookie][$http_proxy_authorization]"; }
    }
}
)";

/// The client as the product builds it, but trusting only the test's own authority. The parameter says whether the
/// test runs over TLS.
struct RealPeers : testing::TestWithParam<bool> {
    // The servers' certificate is signed by this authority, so it has to be loaded before the
    // first TLS handshake.
    RealPeers() { tls->loadVerifyFile(certificates.caFile()); }

    ~RealPeers() override
    {
        // The client goes first, while the reactor and the pools still exist, so that work left
        // behind by its release is discarded as well.
        client.reset();
        reactor->discardPendingWork();
    }

    // Writes the configuration, the password file and the served file before the start, then waits
    // for both ports, so that a test can connect at once.
    void startNginx()
    {
        std::string config = kNginxConfig;
        const std::pair<std::string, std::string> values[] = {{"@HTTP", std::to_string(httpPort)},
                                                              {"@TLS", std::to_string(tlsPort)},
                                                              {"@CERTIFICATE", identity.certificateFile},
                                                              {"@KEY", identity.keyFile}};
        for (const auto& [name, value] : values) {
            // Searches again after each replacement because a placeholder may occur more than
            // once, as @HTTP does in a listen line and in /downgrade. A value must not contain its
            // own placeholder, or the loop would not end.
            for (std::size_t at; (at = config.find(name)) != std::string::npos;)
                config.replace(at, name.size(), value);
        }
        writeFile(folder.file("nginx.conf"), config);
        // The {PLAIN} prefix tells nginx that the password follows unhashed.
        writeFile(folder.file("users"), "admin:{PLAIN}right\n");
        writeFile(folder.file("file"), content);
        server.emplace(std::vector<std::string>{"nginx", "-e", "stderr", "-p", folder.path(), "-c", "nginx.conf"});
        waitForPort(httpPort);
        waitForPort(tlsPort);
    }

    // Creates a request without sending it, so that a test can still stream a body or install
    // handlers. The port has to match the scheme, and both follow from the test parameter.
    std::unique_ptr<Call> make(const char* method, const char* path)
    {
        const std::string authority = "127.0.0.1:" + std::to_string(GetParam() ? tlsPort : httpPort);
        auto call = std::make_unique<Call>(reactor, client->createRequest(method, scheme(), authority, path));
        call->request->setFollowRedirects(true);
        return call;
    }

    std::unique_ptr<Call> fetch(const char* path, const char* method = "GET")
    {
        auto call = make(method, path);
        call->send();
        await(*call);
        return call;
    }

    // Throws rather than using a fatal assertion, which would leave only this function and let
    // fetch return an unfinished call.
    void await(const Call& call)
    {
        if (!runUntil(*reactor, [&] { return call.hasEnded(); }))
            throw std::runtime_error("The request did not end");
    }

    // Waits for as many characters as expected, not for the text itself. A wrong event of that
    // length therefore ends the wait at once, and the caller's comparison shows what came instead.
    std::string awaitEvents(SocketUser& user, const std::string& expected)
    {
        EXPECT_TRUE(runUntil(*reactor, [&] { return user.events.size() >= expected.size(); }));
        return user.takeEvents();
    }

    // Contains a fatal assertion, which returns only from here, so callers wrap it in
    // ASSERT_NO_FATAL_FAILURE. The connector is a local: once "open" has arrived, the socket held
    // by the user works without it.
    void openWebSocket(SocketUser& user, const std::string& path)
    {
        std::vector<std::string> command{kPython, sourcePath("tests/web/web_socket_server.py")};
        if (GetParam())
            command.insert(command.end(), {identity.certificateFile, identity.keyFile});
        // The server chooses its own port and prints it as its first line, so it must be started
        // before the URL is put together.
        server.emplace(command);
        WebSocketConnector connector(reactor, client, std::make_shared<SecureRandomSource>(),
                                     (GetParam() ? "wss://127.0.0.1:" : "ws://127.0.0.1:") + server->readLine() + path);
        connector.connect(makeDelegate<&SocketUser::onConnected>(&user));
        ASSERT_EQ(awaitEvents(user, "open"), "open");
    }

    static const char* scheme() { return GetParam() ? "https" : "http"; }

    // An absent field gives an empty string, which differs from "no response", so a comparison
    // with "" cannot pass when the request failed.
    static std::string field(const Call& call, const char* name)
    {
        return call.response ? call.response->headers().findField(name).value().toString() : "no response";
    }

    // The order of the members matters, since later ones are built from earlier ones: identity
    // from certificates, sockets from reactor, client from connectors. Destruction runs backwards,
    // so the server process goes before the folder it works in.
    const std::string content = patternBytes(3'000'000);
    const std::uint16_t httpPort = freePort();
    const std::uint16_t tlsPort = freePort();
    TempDir folder;
    TestCertificates certificates;
    const TestCertificates::Identity identity = certificates.signedByCa();
    std::optional<PeerProcess> server;

    std::shared_ptr<AsioReactor> reactor = makeAsioReactor();
    std::shared_ptr<AsioSocketFactory> sockets = std::make_shared<AsioSocketFactory>(reactor);
    std::shared_ptr<AsyncSslSocketFactory> tls = std::make_shared<AsyncSslSocketFactory>(reactor, sockets, true, false);
    std::shared_ptr<NetHttpConnectorFactory> connectors =
        std::make_shared<NetHttpConnectorFactory>(sockets, tls, std::make_shared<NetNameResolver>(reactor));
    std::shared_ptr<BufferPool> buffers = std::make_shared<BufferPool>(1024);
    std::shared_ptr<NetHttpClient> client = std::make_shared<NetHttpClient>(reactor, buffers, connectors);
};

TEST_P(RealPeers, EveryFramingOfNginxOnOneConnection)
{
    startNginx();
    // /until-close has to stay last, because its body ends with the connection and nothing could
    // reuse that afterwards. An empty coding means that no Transfer-Encoding field is expected.
    const struct {
        const char* method;
        const char* path;
        const char* status;
        bool hasBody;
        const char* coding = "";
    } steps[] = {{"GET", "/file", "200", true},   {"GET", "/chunked", "200", true, "chunked"},
                 {"HEAD", "/file", "200", false}, {"GET", "/204", "204", false},
                 {"GET", "/304", "304", false},   {"GET", "/until-close", "200", true}};
    std::string connection;
    int reuses = 0;
    for (const auto& step : steps) {
        SCOPED_TRACE(step.path);
        // A fresh capture for each step, so that "Finished sending" can only come from this step's
        // request. It needs the Debug level.
        const LogCapture log(log::Level::Debug);
        const auto call = fetch(step.path, step.method);
        ASSERT_EQ(call->outcome(), step.status);
        EXPECT_TRUE(call->body == (step.hasBody ? content : ""));
        EXPECT_EQ(field(*call, "Transfer-Encoding"), step.coding);
        // Empty on the first step and after a step whose connection may not have been kept; there
        // is nothing to compare then. With six steps there are at most five reuses.
        if (!connection.empty()) {
            EXPECT_EQ(field(*call, "X-Connection"), connection);
            ++reuses;
        }
        // A busy system may report a short answer before the request's send, and the connection is not kept then.
        connection = log.contains("Finished sending") ? field(*call, "X-Connection") : "";
    }
    // Without this the test would pass even if the comparison above had never run.
    EXPECT_GT(reuses, 0);
    // Three bodies of 3,000,000 bytes went through, so the pool must not grow with the size of a
    // body.
    EXPECT_LE(buffers->totalBuffers(), 32u);
}

TEST_P(RealPeers, AStreamedUploadArrivesWhole)
{
    startNginx();
    const auto upload = make("PUT", "/uploaded");
    upload->startStreaming();
    // Pieces grow threefold to cover tiny and huge writes: they start at 0, 1, 4, 13 and so on.
    // The fifteenth starts at 2,391,484, and substr cuts it to the remaining 608,516 bytes.
    for (std::size_t start = 0, size = 1; start < content.size(); start += size, size *= 3)
        upload->push(makeBufferChain(content.substr(start, size), *buffers));
    upload->endBody();
    await(*upload);
    // nginx answers 201 because the PUT creates the file; replacing an existing one would give
    // 204.
    EXPECT_EQ(upload->outcome(), "201");
    EXPECT_TRUE(readFile(folder.file("uploaded")) == content);
}

TEST_P(RealPeers, AServerThatDiesMidBodyIsNoSuccess)
{
    startNginx();
    writeFile(folder.file("large"), std::string(40'000'000, 'x'));
    const auto call = make("GET", "/large");
    // Kills nginx as soon as the response head is in. The file is large so that much of the body
    // is still to come at that moment.
    call->afterResponse = [&] { server.reset(); };
    call->send();
    await(*call);
    // The loss may show up as an end of the stream or as a read error, depending on timing.
    EXPECT_TRUE(call->outcome() == "ConnectionLost" || call->outcome() == "ReadFailed") << call->outcome();
    // Nothing listens on the port any more, so a new request must fail while connecting.
    EXPECT_EQ(fetch("/file")->outcome(), "ConnectFailed");
}

TEST_P(RealPeers, RedirectsLoginAndCookies)
{
    startNginx();
    client->setAuthenticator(basicAuthenticator("admin", "wrong"));
    EXPECT_EQ(fetch("/private")->outcome(), "401");

    client->setAuthenticator(basicAuthenticator("admin", "right"));
    // Goes from /absolute by 302 to /relative and by 307 to /private, where the login is needed to
    // get the file.
    const auto redirected = fetch("/absolute");
    EXPECT_EQ(redirected->outcome(), "200");
    EXPECT_TRUE(redirected->body == content);
    // A challenge would cost the connection.
    EXPECT_EQ(field(*fetch("/private"), "X-Connection"), field(*redirected, "X-Connection"));

    const auto downgraded = fetch("/downgrade");
    EXPECT_EQ(field(*downgraded, "X-Scheme"), "http");
    // Over TLS the redirect leads to the plain port, where the login must not be sent, hence 401.
    // Over TCP it stays on the same server and the login applies.
    EXPECT_EQ(downgraded->outcome(), GetParam() ? "401" : "200");

    client->setCookieStore(std::make_shared<MemoryCookieStore>(reactor->timeProvider()));
    fetch("/login");
    EXPECT_EQ(fetch("/echo")->body, "[id=7][]");
    // The expiry date in 1970 makes the store drop the cookie, so the next echo shows none.
    fetch("/logout");
    EXPECT_EQ(fetch("/echo")->body, "[][]");
}

TEST_P(RealPeers, ThroughAProxyThatAsksForALogin)
{
    startNginx();
    const std::uint16_t port = freePort();
    writeFile(folder.file("proxy.conf"),
              "Listen 127.0.0.1\nPort " + std::to_string(port) + "\nLogLevel Critical\nBasicAuth user secret\n");
    // With -d tinyproxy stays in the foreground, so the process started here is the proxy itself.
    const PeerProcess proxy({"tinyproxy", "-d", "-c", folder.file("proxy.conf")});
    waitForPort(port);

    connectors->setProxy("127.0.0.1", port);
    // A plain request gets the proxy's 407 as its response. Over TLS the refusal comes while the
    // tunnel is being set up, before there is a request to answer, so it counts as a failed
    // connection.
    EXPECT_EQ(fetch("/file")->outcome(), GetParam() ? "ConnectFailed" : "407");

    connectors->setProxy("127.0.0.1", port, basicAuthenticator("user", "secret"));
    const auto call = fetch("/file");
    EXPECT_EQ(call->outcome(), "200");
    EXPECT_TRUE(call->body == content);
    if (GetParam()) {
        EXPECT_EQ(fetch("/echo")->body, "[][]") << "the proxy's password must not enter the tunnel";
    }
}

TEST_P(RealPeers, WebSocketEchoesMessagesOfEveryLengthForm)
{
    SocketUser user;
    ASSERT_NO_FATAL_FAILURE(openWebSocket(user, "/echo"));
    // A frame holds lengths up to 125 in its first length field, up to 65535 in 16 bits and larger
    // ones in 64 bits. The sizes lie on both sides of each limit, and the last is 8,388,608 bytes.
    for (const std::size_t size : {125, 126, 65535, 65536, 8 << 20}) {
        user.received.clear();
        user.send(patternBytes(size));
        user.receive(size);
        const std::string expected = "sent " + std::to_string(size) + ", received " + std::to_string(size);
        ASSERT_EQ(awaitEvents(user, expected), expected);
        EXPECT_TRUE(user.received == user.outgoing) << size;
    }
}

TEST_P(RealPeers, WebSocketDeliversEverythingBeforeAClose)
{
    SocketUser user;
    ASSERT_NO_FATAL_FAILURE(openWebSocket(user, "/fragments"));
    user.send(patternBytes(200000));
    ASSERT_EQ(awaitEvents(user, "sent 200000"), "sent 200000");
    // Reads 100 bytes at a time, 2000 reads in all, so that the server's close can arrive long
    // before the data has been taken. It must not cut the data short.
    while (user.received.size() < user.outgoing.size()) {
        user.receive(100);
        ASSERT_EQ(awaitEvents(user, "received 100"), "received 100");
    }
    EXPECT_TRUE(user.received == user.outgoing);
    // The end is reported only to a read made after the last byte, as zero bytes and "end".
    user.receive(100);
    EXPECT_EQ(awaitEvents(user, "received 0 end"), "received 0 end");
}

TEST_P(RealPeers, ConnectionsSendSmallWritesAtOnce)
{
    // The WebSocket keeps the socket of the HTTP connection on which it was opened.
    SocketUser user;
    ASSERT_NO_FATAL_FAILURE(openWebSocket(user, "/echo"));
    EXPECT_TRUE(sendsSmallWritesAtOnce(*user.socket));
}

// Bool() yields false and true, so each test runs as Tcp and as Tls.
INSTANTIATE_TEST_SUITE_P(Over, RealPeers, testing::Bool(), [](const auto& info) { return info.param ? "Tls" : "Tcp"; });

} // namespace
} // namespace tervane::test
