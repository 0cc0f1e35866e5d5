/*
 * Drives the STUN agent through simulated time, without a network. send() starts a request, tick()
 * advances the reactor's clock and gives the agent its passes, and receive() hands it bytes as if
 * they came from the peer. What happens shows in the send times, the completion results and the
 * count of handled requests. Two hooks let a test act just before a pass or from within a
 * completion.
 */
#include "tests/p2p/helpers.h"
#include "tests/support/manual_reactor.h"
#include "tvcore/p2p/stun/net_stun_agent.h"

#include <gtest/gtest.h>

namespace tervane::test {
namespace {

using namespace stun;
using Results = std::vector<TransactionResult>;

class StunAgentTest : public testing::Test {
protected:
    StunAgentTest()
    {
        socket->onSendTo = [this](const ScriptedSocket::Datagram& datagram) {
            // Only requests are noted, so that answers sent through the same socket leave the
            // schedule unchanged.
            if (messageOf(datagram).getClass() == MessageClass::Request)
                sendTimes.push_back(elapsedMs);
        };
    }

    TaskHandle send(const std::string& key = "")
    {
        // Holds the latest request only, so after several sends a test answers the last one.
        request = std::make_shared<Message>(MessageClass::Request, Method::Binding, agent->createTransactionId());
        return agent->sendRequest(owner, request, socket, peer, ms(100), key, [this](auto result, const auto&...) {
            // Recorded before the hook runs, since the hook may destroy the agent.
            results.push_back(result);
            if (onCompletion)
                onCompletion();
        });
    }

    void tick(int count = 1)
    {
        // The agent is tested before each pass because a completion may have reset it.
        for (int i = 0; i < count && agent; ++i) {
            reactor->advance(ms(20));
            // Kept in step with the reactor's clock, so send times read as milliseconds since the
            // start of the test.
            elapsedMs += 20;
            if (beforePass)
                beforePass();
            agent->processRequests();
        }
    }

    bool receive(const std::string& bytes)
    {
        auto handler = [this](const MessagePtr&, const auto&, const auto&) { ++requestsHandled; };
        return agent->handlePacket(socket, peer, bytes, false, StunAgent::RequestHandler::referTo(handler));
    }

    const std::shared_ptr<ManualReactor> reactor = std::make_shared<ManualReactor>();
    std::shared_ptr<ScriptedSocket> socket = std::make_shared<ScriptedSocket>(reactor);
    std::unique_ptr<StunAgent> agent =
        std::make_unique<NetStunAgent>(reactor->timeProvider(), std::make_shared<SecureRandomSource>());
    const SocketAddress peer = ipv4("192.0.2.1", 3478);
    LivenessToken owner;
    std::shared_ptr<Message> request;
    int elapsedMs = 0;
    std::vector<int> sendTimes;
    Results results;
    int requestsHandled = 0;
    std::function<void()> onCompletion;
    std::function<void()> beforePass;
};

TEST_F(StunAgentTest, RetransmitsOnScheduleHoweverManyAnswersItSends)
{
    const auto answer = std::make_shared<Message>(MessageClass::ErrorResponse, Method::Binding, TransactionId());
    beforePass = [&] { agent->sendMessage(answer, socket, peer); };
    send();

    // The gaps double from 100 to 3200 ms, which puts the seventh and last send at 6300. A final
    // wait of 1600 ms follows, so after these 394 passes, at 7880, nothing has failed yet, and the
    // next pass, at 7900, reports it.
    tick(7880 / 20);
    EXPECT_EQ(sendTimes, (std::vector{0, 100, 300, 700, 1500, 3100, 6300}));
    EXPECT_TRUE(results.empty());
    tick();
    EXPECT_EQ(results, Results{TransactionResult::Failed});
}

TEST_F(StunAgentTest, RequestsLeaveTwentyMillisecondsApart)
{
    for (int i = 0; i < 3; ++i)
        send();
    tick(3);
    // The first leaves at once and the others queue. Three passes end at 60 ms, before the first
    // retransmission is due at 100.
    EXPECT_EQ(sendTimes, (std::vector{0, 20, 40}));
}

TEST_F(StunAgentTest, OnlyAResponseWithTheRightIdAndKeyCompletes)
{
    send("key");
    receive(successTo(*request, peer, "wrong key"));
    receive(successTo(*request, peer, ""));
    // Right key, but the transaction id of another message.
    receive(successTo(Message(), peer, "key"));
    EXPECT_TRUE(results.empty());

    receive(errorTo(*request, "key"));
    // An error response counts as an answer too. The repeated one finds no request waiting and
    // adds no result.
    receive(errorTo(*request, "key"));
    EXPECT_EQ(results, Results{TransactionResult::Answered});
}

TEST_F(StunAgentTest, NothingCompletesAfterACancelOrTheOwnersEnd)
{
    TaskHandle handle = send();
    cancelTaskHandle(handle);
    receive(successTo(*request, peer, ""));

    handle = send();
    owner.renew();
    receive(successTo(*request, peer, ""));
    EXPECT_TRUE(handle.expired());

    // Ten seconds of passes, well past the 7900 ms at which a live request would have failed.
    tick(500);
    EXPECT_TRUE(results.empty());
    // The first request left inside send(). The second had to wait 20 ms for its turn and lost its
    // owner before that.
    EXPECT_EQ(sendTimes.size(), 1u);
}

TEST_F(StunAgentTest, ACompletionMayCancelRequestsOrDestroyTheAgent)
{
    std::vector<TaskHandle> handles{send(), send()};
    // Cancels both requests, including the one whose completion is running, so the other never
    // reports.
    onCompletion = [&] { cancelTaskHandles(handles); };
    receive(successTo(*request, peer, ""));
    EXPECT_EQ(results, Results{TransactionResult::Answered});

    send();
    send();
    // With the socket gone, the next pass can only fail the requests. The first failure destroys
    // the agent in the middle of that pass, and the second request must then stay silent.
    socket.reset();
    onCompletion = [&] { agent.reset(); };
    tick();
    EXPECT_EQ(results, (Results{TransactionResult::Answered, TransactionResult::Failed}));
}

TEST_F(StunAgentTest, SortsDatagramsIntoDataRequestsAndRubbish)
{
    const std::string valid = bytesOf(Message(MessageClass::Request, Method::Binding, TransactionId()));
    EXPECT_FALSE(receive(std::string(40, 'x')));
    // A true result means that the datagram was taken as STUN rather than left as data. The extra
    // byte contradicts the declared length, so it is taken but never handled as a request.
    EXPECT_TRUE(receive(valid + "x"));
    EXPECT_EQ(requestsHandled, 0);
    EXPECT_TRUE(receive(valid));
    EXPECT_EQ(requestsHandled, 1);
}

TEST_F(StunAgentTest, ARequestThatCannotStartThrowsAndLeavesNothingBehind)
{
    const auto response = std::make_shared<Message>(MessageClass::SuccessResponse, Method::Binding, TransactionId());
    EXPECT_THROW(agent->sendRequest(owner, response, socket, peer, ms(100), "", {}), std::logic_error);
    socket.reset();
    EXPECT_THROW(send(), std::runtime_error);
    // A pass would send or fail any entry that the two throwing calls had left behind.
    tick();
    EXPECT_TRUE(sendTimes.empty());
    EXPECT_TRUE(results.empty());
}

} // namespace
} // namespace tervane::test
