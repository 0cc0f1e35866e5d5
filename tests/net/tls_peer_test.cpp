// TLS in both roles against other programs, over real sockets.

#include "tests/net/net_fixture.h"
#include "tests/support/log_capture.h"
#include "tests/support/net/system_roots.h"
#include "tests/support/net/test_certificates.h"
#include "tvcore/net/async_ssl_socket_factory.h"

#include <future>

namespace tervane::test {
namespace {

using namespace std::string_view_literals;
using Identity = TestCertificates::Identity;

// The start functions replace `peer` and `address`, and handshake() connects to whatever was
// started last. So a test starts a server first, and can start another one later in the same test.
class TlsPeer : public RealLoopTest {
protected:
    /// Starts `openssl s_server`, which serves the files of the folder.
    void startOpenssl(const Identity& identity, const std::string& options = "")
    {
        // The port is picked before the child runs, because s_server has to be told where to
        // listen.
        address = loopback(freePort());
        // With -WWW the server looks files up from its working directory, hence the cd. The exec
        // puts openssl in place of the shell, so the child process is the server itself and not a
        // shell that has the server as its own child.
        peer = std::make_unique<PeerProcess>(std::vector<std::string>{
            "sh", "-c",
            "cd " + folder.path() + " && exec openssl s_server -WWW -accept " + address.toString() + " -cert " +
                identity.certificateFile + " -key " + identity.keyFile + " " + options + " 2>/dev/null"});
        // s_server prints ACCEPT once it listens. Connecting before that line could be refused.
        while (peer->readLine() != "ACCEPT") {
        }
    }

    // Here the order is the reverse of startOpenssl(): the script picks its own port and prints it
    // as its first line, so the address is known only after the process has started.
    void startPython(const std::string& mode, const Identity& identity)
    {
        peer = std::make_unique<PeerProcess>(std::vector<std::string>{
            kPython, sourcePath("tests/net/tls_peer.py"), mode, identity.certificateFile, identity.keyFile});
        address = loopback(static_cast<std::uint16_t>(std::stoi(peer->readLine())));
    }

    /// Null if the handshake fails.
    std::shared_ptr<SecureSocket> handshake(AsyncSslSocketFactory& factory, const std::string& hostName = "localhost")
    {
        auto raw = streamSocket(*plain);
        EXPECT_TRUE(connect(*raw, address));
        const auto socket = factory.wrapSocket(std::move(raw));
        // The name must be set before the handshake starts, since it goes into the first message
        // and is what the certificate is compared with.
        socket->setPeerHostName(hostName);
        Probe probe;
        socket->startHandshake(probe.connectCallback());
        run([&] { return !probe.connects.empty(); });
        return probe.connects[0] ? socket : nullptr;
    }

    /// Runs `openssl s_client` against a listener that answers "ping" with "pong". Whether that came through.
    bool servesOpensslClient(AsyncSslSocketFactory& factory, const std::string& options)
    {
        address = loopback(freePort());
        const auto listener = listenOn(factory, address);
        Probe probe;
        // The hooks form a chain: the accept starts a receive of exactly 4 bytes, and its
        // completion sends the answer.
        probe.afterAccept = [&] { probe.receive(*probe.accepted[0], 4, true); };
        probe.afterReceive = [&] { probe.send(*probe.accepted[0], ConstBuffer("pong"sv)); };
        probe.accept(*listener);

        // With -quiet the client stays until the server closes. Its exit code says whether a close-notify came.
        auto output = std::async(std::launch::async, [&] {
            // The tool blocks until the client exits, while the listener needs this thread to run
            // the loop. Hence the second thread.
            return runTool({"sh", "-c",
                            "printf ping | openssl s_client -quiet -connect " + address.toString() + " " + options +
                                " 2>/dev/null; echo \" $?\""});
        });
        // A refused client never gets a "pong", so its exit must end the wait too, or the refusing
        // cases would hang here.
        run([&] {
            return !probe.sends.empty() || output.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
        });
        runPending(*reactor);
        // Dropping the accepted socket closes the connection, which is what lets a served client
        // exit.
        probe.accepted.clear();
        run([&] { return output.wait_for(std::chrono::seconds(0)) == std::future_status::ready; });
        // The client prints "pong" and the shell adds a space and the exit code, so a clean
        // exchange reads "pong 0". A refused client leaves no "pong" before its code.
        return probe.received == "ping" && output.get() == "pong 0\n";
    }

    // The two factories differ in the third argument, which turns the certificate check on.
    // Loading roots can turn it on later as well.
    AsyncSslSocketFactory trusting{reactor, plain, false, false};
    AsyncSslSocketFactory verifying{reactor, plain, true, false};
    TestCertificates certificates;
    TempDir folder;
    // Declared after the certificates and the folder, so the process object is destroyed before
    // the files that the server uses.
    std::unique_ptr<PeerProcess> peer;
    SocketAddress address;
};

TEST_F(TlsPeer, DownloadsArriveWholeAndEndWithOneCloseNotify)
{
    const Identity identity = certificates.selfSigned();
    // 16'384 bytes is the most plaintext that one TLS record carries. The largest size needs at
    // least 489 records and 160 receives of 50'000 bytes.
    const std::size_t sizes[] = {1, 16'384, 17'409, 8'000'000};
    const std::string data = randomBytes(8'000'000);
    for (const std::size_t size : sizes)
        writeFile(folder.file(std::to_string(size)), data.substr(0, size));

    for (const char* version : {"-tls1_2", "-tls1_3"}) {
        startOpenssl(identity, version);
        for (const std::size_t size : sizes) {
            SCOPED_TRACE(version + (" " + std::to_string(size)));
            const auto socket = streamSocket(trusting);
            ASSERT_TRUE(connect(*socket, address));
            // An HTTP/1.0 response ends with the connection, so the download also exercises the
            // close.
            const std::string request = "GET /" + std::to_string(size) + " HTTP/1.0\r\n\r\n";
            Probe probe;
            probe.send(*socket, ConstBuffer(request));
            probe.drain(*socket, 50'000);
            run([&] { return probe.hasEnded(); });

            // No bytes, no error and the end flag: this is how a close-notify looks to the reader.
            EXPECT_EQ(probe.receives.back(), (Result{0, 0, true}));
            // Adding 4 skips the blank line after the headers. Comparing inside EXPECT_TRUE keeps
            // megabytes of random data out of a failure message.
            EXPECT_TRUE(probe.received.substr(probe.received.find("\r\n\r\n") + 4) == data.substr(0, size));
        }
    }
}

TEST_F(TlsPeer, CloseWithoutCloseNotifyIsAnErrorAfterAllBytes)
{
    const Identity identity = certificates.selfSigned();
    for (const bool readerIsLate : {false, true}) {
        const LogCapture log(log::Level::Debug);
        startPython("truncate", identity);
        const auto socket = handshake(trusting);
        ASSERT_TRUE(socket);
        // The late reader starts after the transport has already failed, so the error has to wait
        // behind the bytes that are still unread.
        if (readerIsLate)
            run([&] { return log.contains("Raw receive error"); });

        Probe probe;
        probe.drain(*socket, 3000);
        run([&] { return probe.hasEnded(); });
        EXPECT_EQ(probe.received, std::string(10'000, 'x'));
        // The error code and the missing end flag let a reader tell a cut transfer from a finished
        // one.
        EXPECT_EQ(probe.receives.back(), (Result{0, kErrorEndOfStream, false}));
    }
}

TEST_F(TlsPeer, SocketBlockedOnAPeerThatDoesNotReadCanBeDroppedWithItsBuffers)
{
    startPython("deaf", certificates.selfSigned());
    auto socket = handshake(trusting);
    ASSERT_TRUE(socket);
    // This token shows when the socket's references are released. The exchange leaves `held`
    // empty, so the weak pointer expires as soon as the holder lets go.
    auto held = std::make_shared<int>();
    const std::weak_ptr<int> rawSocketAlive = held;
    socket->holdReference(std::exchange(held, nullptr));
    {
        const std::string data(64'000'000, 'x');
        Probe probe;
        probe.send(*socket, ConstBuffer(data));
        probe.receive(*socket, 1000);
        runPending(*reactor);
        EXPECT_TRUE(probe.sends.empty());
        // The socket goes while both requests are pending, and the data and the probe die right
        // after it. Nothing that the loop runs later may touch them.
        socket.reset();
    }
    run([&] { return rawSocketAlive.expired(); });
}

TEST_F(TlsPeer, OnlyAVerifyingClientChecksTheCertificate)
{
    verifying.loadVerifyFile(certificates.caFile());
    const Identity good = certificates.signedByCa({"dvr.example", "127.0.0.1"});
    const struct {
        Identity identity;
        const char* hostName;
        bool isTrusted;
    } cases[] = {
        {good, "dvr.example", true},
        {good, "127.0.0.1", true},
        {good, "other.example", false},
        {good, "127.0.0.2", false},
        {certificates.selfSigned({"dvr.example"}), "dvr.example", false},
        {certificates.expired({"dvr.example"}), "dvr.example", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.identity.certificateFile + " " + c.hostName);
        const LogCapture log(log::Level::Info);
        startOpenssl(c.identity);
        EXPECT_EQ(handshake(verifying, c.hostName) != nullptr, c.isTrusted);
        EXPECT_EQ(log.contains("SSL connect failed: SSL routines::certificate verify failed"), !c.isTrusted);
        // The same server satisfies the client that does not verify, so the refusal above comes
        // from the check and not from the connection.
        EXPECT_TRUE(handshake(trusting, c.hostName));
    }
}

TEST_F(TlsPeer, LoadingRootsTurnsVerificationOnAndFailingToDoesNot)
{
    startOpenssl(certificates.signedByCa());
    const std::string missing = folder.file("missing");
    EXPECT_EQ(thrownText<std::runtime_error>([&] { trusting.loadVerifyFile(missing); }), "Failed to load verify file");
    EXPECT_THROW(trusting.loadCertificateChainFile(missing), std::runtime_error);
    EXPECT_THROW(trusting.loadPrivateKeyFile(missing), std::runtime_error);
    EXPECT_TRUE(handshake(trusting));
    // This factory verifies but has no roots loaded yet, so it cannot accept a certificate from
    // the test CA.
    EXPECT_FALSE(handshake(verifying));

    trusting.loadSystemTrustStore();
    // The factory was built without verification and accepted this server a moment ago. Loading
    // the system roots, which lack the test CA, makes it refuse.
    EXPECT_FALSE(handshake(trusting));

    // The CA has to be among the system roots before they are loaded, and the result is kept so
    // that it lasts through the handshake.
    const auto root = addToSystemRoots(certificates.caFile());
    verifying.loadSystemTrustStore();
    EXPECT_TRUE(handshake(verifying));
}

TEST_F(TlsPeer, OnlyAClientThatDoesNotVerifyReachesAnOldServer)
{
    verifying.loadVerifyFile(certificates.caFile());
    const Identity identity = certificates.signedByCa();
    startOpenssl(identity, "-tls1 -cipher DEFAULT:@SECLEVEL=0");
    EXPECT_TRUE(handshake(trusting));
    // The CA is loaded here, so it is the old protocol version that is refused and not the
    // certificate.
    EXPECT_FALSE(handshake(verifying));

    // These suites lack authentication or encryption, and even the lenient client declines them.
    // The version is pinned because -cipher does not govern the suites of TLS 1.3.
    startOpenssl(identity, "-tls1_2 -cipher aNULL:eNULL:@SECLEVEL=0");
    EXPECT_FALSE(handshake(trusting));
}

TEST_F(TlsPeer, ServerNameIsSentOnlyByAVerifyingClientAndNeverAsAnAddress)
{
    verifying.loadVerifyFile(certificates.caFile());
    const Identity identity = certificates.signedByCa();
    const auto nameSent = [&](AsyncSslSocketFactory& factory, const char* hostName) {
        startPython("name", identity);
        const auto socket = handshake(factory, hostName);
        // readLine() blocks, so it waits on another thread while the loop goes on serving the
        // socket here.
        auto line = std::async(std::launch::async, [&] { return peer->readLine(); });
        run([&] { return line.wait_for(std::chrono::seconds(0)) == std::future_status::ready; });
        return line.get();
    };
    EXPECT_EQ(nameSent(verifying, "localhost"), "localhost");
    // "None" is what the script prints when no name came. TLS does not allow an address as a
    // server name.
    EXPECT_EQ(nameSent(verifying, "127.0.0.1"), "None");
    EXPECT_EQ(nameSent(trusting, "localhost"), "None");
}

TEST_F(TlsPeer, ListenerServesOnlyTheVersionsAndCiphersItShould)
{
    AsyncSslSocketFactory strict(reactor, plain, false, false), lenient(reactor, plain, false, true);
    const Identity identity = certificates.selfSigned();
    for (AsyncSslSocketFactory* factory : {&strict, &lenient}) {
        factory->loadCertificateChainFile(identity.certificateFile);
        factory->loadPrivateKeyFile(identity.keyFile);
    }
    // SECLEVEL=0 lifts the client's own limits on old versions and weak suites, so that a refusal
    // is the listener's decision. The fourth constructor argument admits TLS 1.1, but neither TLS
    // 1.0 nor suites without a certificate.
    const struct {
        const char* options;
        bool strictServes;
        bool lenientServes;
    } cases[] = {
        {"-tls1_3", true, true},
        {"-tls1_2", true, true},
        {"-tls1_1 -cipher DEFAULT:@SECLEVEL=0", false, true},
        {"-tls1 -cipher DEFAULT:@SECLEVEL=0", false, false},
        {"-tls1_2 -cipher aNULL:@SECLEVEL=0", false, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(servesOpensslClient(strict, c.options), c.strictServes) << c.options;
        EXPECT_EQ(servesOpensslClient(lenient, c.options), c.lenientServes) << c.options;
    }
}

} // namespace
} // namespace tervane::test
