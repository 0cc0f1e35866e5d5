/*
 * Drives NetNameResolver through a manual reactor, so look-ups run apart from the test while
 * answers arrive only when the test runs the reactor. The fixture notes the host of each answer in
 * order, together with the latest address list. One test uses the system's look-up; the others
 * pass in a function of their own that blocks, throws or counts.
 */
#include "tests/net/net_fixture.h"
#include "tests/support/log_capture.h"
#include "tests/support/manual_reactor.h"
#include "tvcore/net/net_name_resolver.h"

#include <algorithm>
#include <atomic>
#include <future>

namespace tervane::test {
namespace {

using Addresses = std::vector<SocketAddress>;
using Names = std::vector<std::string>;

class Resolver : public testing::Test {
protected:
    /// Notes the host when its answer arrives.
    void ask(const std::string& host, const std::string& service = "", const LivenessToken* guard = nullptr)
    {
        resolver->resolve(guard ? *guard : token, host, service, [this, host](const Addresses& addresses) {
            answered.push_back(host);
            latest = addresses;
        });
    }

    void waitForAnswers(std::size_t count)
    {
        // A failed ASSERT leaves only this helper, so the test body still goes on to its own
        // checks.
        ASSERT_TRUE(reactor->runUntil([&] { return answered.size() >= count; }));
    }

    const std::shared_ptr<ManualReactor> reactor = std::make_shared<ManualReactor>();
    LivenessToken token;
    Names answered;
    Addresses latest;
    // Declared last and so destroyed first, while the token and the records that its callbacks
    // write to still exist.
    std::unique_ptr<NetNameResolver> resolver;
};

TEST_F(Resolver, SystemAnswersCarryThePortOfTheService)
{
    resolver = std::make_unique<NetNameResolver>(reactor);
    const struct {
        const char* host;
        const char* service;
        SocketAddress expected;
    } cases[] = {
        {"127.0.0.1:8080", "https", loopback(8080)},
        {"10.1.2.3", "HTTPS", {kFamilyIpv4, "10.1.2.3", 443}},
        {"127.0.0.1:stun", "", loopback(3478)},
        {"127.0.0.1", "", loopback(0)},
        {"127.0.0.1", "65535", loopback(65535)},
        {"LocalHost", "rtsp", loopback(554)},
        {"127.0.0.1", "99999", {}},
        {"127.0.0.1", "nosuchservice", {}},
        {"::1", "http", {}},
        {":80", "", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.host) + " " + c.service);
        const LogCapture log(log::Level::Notice);
        ask(c.host, c.service);
        // The count is read after the request was made, so this relies on the answer not coming
        // from inside resolve.
        waitForAnswers(answered.size() + 1);
        if (c.expected.isValid()) {
            // A name may resolve to several addresses, so the expected one need only be among
            // them.
            EXPECT_NE(std::ranges::find(latest, c.expected), latest.end());
        } else {
            EXPECT_EQ(latest, Addresses());
            EXPECT_TRUE(log.contains("NOTICE [resolver] Failed to resolve host"));
        }
    }
}

TEST_F(Resolver, LiteralsOvertakeABlockedLookUpAndDeadCallersHearNothing)
{
    std::promise<void> unblock;
    Names lookedUp;
    resolver = std::make_unique<NetNameResolver>(
        reactor, [&, gate = unblock.get_future().share()](const auto& host, const auto& service, Addresses&) {
            // Literals and the local host return before the gate with no addresses, yet their
            // callers are still answered.
            if (isLiteralOrLocalHost(host))
                return;
            gate.wait();
            lookedUp.push_back(host + " " + service);
        });

    LivenessToken leaving;
    ask("slow:8080", "https");
    ask("gone", "http", &leaving);
    ask("colon:", "http");
    ask("10.1.2.3:80");
    ask("LOCALHOST");
    leaving.renew();
    // Both answers must come while "slow" still holds up the look-ups queued behind it.
    waitForAnswers(2);
    unblock.set_value();
    waitForAnswers(4);

    EXPECT_EQ(answered, (Names{"10.1.2.3:80", "LOCALHOST", "slow:8080", "colon:"}));
    // "slow:8080" is split and its port replaces "https", while "colon:" has nothing after the
    // colon and is looked up whole. "gone" is looked up too; renewing its token only drops the
    // answer.
    EXPECT_EQ(lookedUp, (Names{"slow 8080", "gone http", "colon: http"}));
}

TEST_F(Resolver, ExceptionsOfLookUpsAndCallbacksAreContained)
{
    const LogCapture log(log::Level::Warning);
    resolver = std::make_unique<NetNameResolver>(reactor, [](const auto&, const auto&, Addresses& results) {
        // This address is stored before the exception, so the empty answer below proves that
        // partial results are thrown away.
        results.push_back(loopback(1));
        throw std::runtime_error("half done");
    });
    resolver->resolve(token, "first", "", [](const Addresses&) { throw std::runtime_error("rude"); });
    ask("second");
    waitForAnswers(1);

    EXPECT_EQ(latest, Addresses());
    EXPECT_EQ(log.count("Work item threw exception: half done"), 2u);
    EXPECT_EQ(log.count("Work callback threw exception: rude"), 1u);
}

TEST_F(Resolver, DestructionInsideACallbackDropsTheOtherRequests)
{
    std::atomic<int> started = 0;
    resolver = std::make_unique<NetNameResolver>(reactor, [&](const auto&, const auto&, Addresses&) { ++started; });
    // The callback destroys the very resolver that is calling it, with a hundred requests queued
    // or under way behind it.
    resolver->resolve(token, "first", "", [&](const Addresses&) { resolver.reset(); });
    for (int i = 0; i < 100; ++i)
        ask("other");
    ASSERT_TRUE(waitUntil([&] { return started >= 3; }));

    reactor->runPending();
    EXPECT_FALSE(resolver);
    EXPECT_EQ(answered, Names());
}

} // namespace
} // namespace tervane::test
