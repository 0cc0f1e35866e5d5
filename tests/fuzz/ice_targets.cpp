/*
 * Plays hostile peers to the ICE code: datagrams for a running session, and the text of a session
 * description. Both targets build an IceNetwork, which checks each datagram sent and keeps the
 * latest request, so that playDatagram can answer it with the right transaction id from the right
 * address. playStun takes a session through gathering and checks under the script. playDescription
 * reads, writes and masks the text, then hands it to a connect client whose checks nobody answers,
 * so that the attempt has to fail.
 */
#include "tests/fuzz/network.h"
#include "tests/p2p/helpers.h"
#include "tests/p2p/virtual_network.h"
#include "tests/support/p2p/p2p_stack.h"
#include "tvcore/p2p/http_ice_connect_client.h"
#include "tvcore/p2p/ice/ice_session_manager.h"
#include "tvcore/p2p/ice/session_description.h"
#include "tvcore/p2p/stun/net_stun_agent.h"

#include <stdexcept>

namespace tervane::test::fuzz {

namespace {

using namespace std::string_literals;
using stun::Message;

// The session is given this as the peer's password, and answers are sealed with it. Both must
// agree, or the session would refuse every answer as badly signed.
constexpr const char* kPeerPassword = "password";

/// ICE on one interface. What its sessions send reaches nobody, but the latest request is kept.
struct IceNetwork : Network {
    IceNetwork(const Script& script, const std::string& stunServer) : Network(script)
    {
        // Set before the session manager exists, so no datagram goes out unchecked. Responses that
        // the session sends to checks do not replace lastRequest.
        udp->carry = [this](const SocketAddress&, const ScriptedSocket::Datagram& datagram) {
            const Message message = messageOf(datagram);
            require(message.isValid() && Message::isStunPacket(datagram.bytes, false), "we send well-formed STUN");
            if (message.getClass() == stun::MessageClass::Request)
                lastRequest = datagram;
        };
        sessions = std::make_shared<ice::IceSessionManager>(
            reactor, udp, std::make_shared<stun::NetStunAgent>(reactor->timeProvider(), random),
            std::make_shared<FixedNetworkInfo>(std::vector<std::string>{"10.0.0.1"}), resolver, random, stunServer);
    }

    /// Each turn sends one request at most, so it takes many to use up the retries of every pair.
    void runUntilGivenUp(const std::function<bool()>& done)
    {
        // The limit ends the loop even if done never holds, so callers must test the outcome
        // themselves.
        for (int turn = 0; turn < 2000 && !done(); ++turn)
            skip(Duration::minutes(1));
    }

    // The members are destroyed before the base class, so this object has let go of the sessions
    // when ~Network looks for connections and buffers that were not returned.
    const std::shared_ptr<VirtualNetwork> udp = std::make_shared<VirtualNetwork>(reactor);
    std::shared_ptr<ice::SessionFactory> sessions;
    ScriptedSocket::Datagram lastRequest;
};

// Calls the readers of a message whether it is valid or not. Most results are dropped, because the
// point is that reading neither crashes nor leaves the datagram.
void readEverything(const std::string& bytes)
{
    // Exactly as long as the datagram, so that the sanitizer sees a read past its end.
    const std::vector<std::uint8_t> datagram(bytes.begin(), bytes.end());
    Message::isStunPacket(datagram, true);
    const Message message(datagram);
    for (auto attribute = message.firstAttribute(); attribute; attribute = message.nextAttribute(*attribute))
        require(attribute->value.end() <= message.bytes().end(), "an attribute lies inside its message");
    std::string_view reason;
    message.getErrorCode(&reason);
    message.getMappedAddress().toString();
    message.checkUsernameAndIntegrity("user", kPeerPassword);
}

/// No fuzzer guesses a digest. The bytes are a message's attributes, and the rest is made here.
Message withAttributes(const Message& header, const std::string& attributes)
{
    const Message message(bytesOf(header) + attributes);
    // Attributes that spoil the message are left out, so the step still sends a well-formed one
    // that gets past the first validity test.
    return message.isValid() ? message : header;
}

/// 'a' and 'n' answer the latest request with success and with an error, 'q' is a signed check, and 'w' waits. Any
/// other step is a datagram as it stands. Capitals come from an address that the session has not been told of.
void playDatagram(const Script::Step& step, IceNetwork& network, const ice::Session& session)
{
    // Sets the bit that tells small letters from capitals: 'A' (0x41) becomes 'a' (0x61). '.'
    // (0x2E) has it already and stays the same, so a plain datagram comes from the known address
    // below.
    const char action = static_cast<char>(step.action | 0x20);
    std::string bytes = step.bytes.substr(0, 2000);
    // The length of the step sets the wait: "w" is 20 ms and "w." is 520 ms. Nothing is delivered.
    if (action == 'w')
        return network.skip(ms(20 + 500 * static_cast<int>(bytes.size())));
    if (action == 'a' || action == 'n') {
        const auto kind = action == 'a' ? stun::MessageClass::SuccessResponse : stun::MessageClass::ErrorResponse;
        // An agent matches a response to its request by the transaction id, so an answer with any
        // other would be ignored.
        const Message header(kind, stun::Method::Binding, messageOf(network.lastRequest).getTransactionId());
        bytes = seal(withAttributes(header, bytes), kPeerPassword);
    } else if (action == 'q') {
        Message check = withAttributes({stun::MessageClass::Request, stun::Method::Binding, {}}, bytes);
        // A check names the receiver's fragment first and then the sender's, here the "peer" of
        // setRemoteCredentials. It is sealed last, with the receiver's password, because the
        // signature covers the attributes before it.
        check.addAttribute(stun::AttributeType::Username, session.localUfrag() + ":peer");
        bytes = seal(check, session.localPassword());
    }

    readEverything(bytes);
    // Steps of different lengths come from different ports, up to the wrap at 16 bits. Adding one
    // gives an empty step port 1, as 0 is no usable port.
    const auto strangerPort = static_cast<std::uint16_t>(step.bytes.size() + 1);
    const SocketAddress source = action == step.action ? network.lastRequest.address : ipv4("10.0.0.9", strangerPort);
    // Needs a local candidate, so playStun starts the session and runs the loop before the first
    // step.
    network.udp->deliver(source, {session.localCandidates().front()->address, bytes});
    network.run();
}

/// One session from gathering on. Odd variants are the controlled end, and 'c' starts the checks.
bool playStun(const Script& script)
{
    IceNetwork network(script, "10.0.0.3:3478");
    const auto session = network.sessions->createSession(!(script.variant & 1));
    auto reached = ice::SessionState::Gathering;
    session->setStateCallback([&] {
        // exchange stores the new state and returns the one before, so states must strictly rise.
        // Gathering to Gathered passes, while a second Gathered or a step back fails.
        require(std::exchange(reached, session->getState()) < session->getState(), "each state is reported once");
    });
    session->setServerReflexiveWait(ms(100));
    session->start();
    network.run();

    for (const Script::Step& step : script.steps) {
        // Works only while the session is Gathered, so a 'c' that comes too early or again starts
        // nothing. In every case its bytes are still delivered as a datagram below.
        if (step.action == 'c' && session->getState() == ice::SessionState::Gathered) {
            ice::SessionDescription peer;
            ice::readSessionDescription("candidate=1 1 UDP 9 10.0.0.2 7000 typ host\n"
                                        "candidate=2 1 UDP 5 10.0.1.2 7000 typ srflx",
                                        peer);
            // The checks need the peer's addresses to send to and its credentials to sign with, so
            // both are set before they start.
            session->setRemoteCandidates(peer.candidates);
            session->setRemoteCredentials("peer", kPeerPassword);
            session->startChecks();
        }
        playDatagram(step, network, *session);
    }

    // Taken before the wait below, which drives even a connected session to Failed.
    const bool connected = reached == ice::SessionState::Connected;
    if (!(script.variant & 1) && session->getState() >= ice::SessionState::Checking) {
        network.runUntilGivenUp([&] { return reached == ice::SessionState::Failed; });
        require(reached == ice::SessionState::Failed, "the controlling end gives a silent peer up");
    }
    return connected;
}

std::vector<std::string> stunSeeds()
{
    // The suffix s keeps the zero bytes; without it each of these literals would end at its first
    // character. Text right after a hex escape must not begin with a hex digit, or the escape
    // would take it in.
    const std::string local = "\0\x01\0\x08\0\x01\xc3\x50\x0a\0\0\x01"s;
    const std::string outside = "\0\x20\0\x08\0\x01\x12\x34wxyz"s;
    const std::string ipv6 = "\0\x20\0\x14\0\x02\x12\x34ghijklmnopqrstuv"s;
    const std::string nomination = "\0\x24\0\x04\0\0\x10\0\0\x25\0\0"s;
    const std::string error = "\0\x09\0\x08\0\0\x04\x57Role"s;
    const std::string unsignedCheck = seal({stun::MessageClass::Request, stun::Method::Binding, {}}, "");
    return {
        makeInput(0, {"a" + outside, "c", "w", "a" + local, "w", "w.", "a" + local, "w.", "a" + local, ".data"}),
        makeInput(1, {"a" + ipv6, "." + unsignedCheck, "c", "w", "n" + error, "Q" + nomination, "w", "q" + nomination,
                      "w", "a" + outside}),
    };
}

// Malformed text may be refused by returning false or by these two exceptions. Any other exception
// leaves the function and counts as a failure of the run.
bool readDescription(const std::string& text, ice::SessionDescription& description)
{
    try {
        return ice::readSessionDescription(text, description);
    } catch (const BadFormatError&) {
    } catch (const std::invalid_argument&) {
    }
    return false;
}

std::string textOf(const ice::SessionDescription& description)
{
    return ice::writeSessionDescription(description.candidates, "user", "password", description.obfuscationTypes);
}

/// The device's reply to an offer, after which it stays silent.
bool playDescription(const Script& script)
{
    const std::string text = script.joined();
    if (ice::SessionDescription first, second; readDescription(text, first)) {
        // The input itself is not compared, since writing does not keep its spacing, as in
        // "password = secret". The first written text is the reference, and reading it back must
        // lead to the same text.
        require(readDescription(textOf(first), second) && textOf(first) == textOf(second),
                "what was read can be written and read again");
    }
    ice::SessionDescription masked;
    // The result is ignored: even when reading stops halfway, what it has stored by then must not
    // hold a password.
    readDescription(ice::maskPasswords(text), masked);
    require(masked.password.empty() || masked.password == "***", "no password reaches the log");

    IceNetwork network(script, "none");
    std::vector<CloudError> results;
    auto onDone = [&](CloudError error, std::shared_ptr<PeerToPeerLink>) { results.push_back(error); };
    HttpIceConnectClient client({network.reactor, network.buffers, network.sessions, nullptr,
                                 std::make_shared<DefaultDataObfuscatorFactory>(network.random)},
                                network.service);
    client.connect(IceConnectClient::Completion::referTo(onDone));
    network.answer(text);
    network.runUntilGivenUp([&] { return !results.empty(); });
    // Leaves time for a second completion, which would make the count below two.
    network.outwait();
    require(results.size() == 1 && results[0] != CloudError::NoError, "the attempt fails, once");
    // The attempt fails in any case, so the return value tells instead whether the text was good
    // enough for a STUN request to be sent.
    return network.lastRequest.address.isValid();
}

std::vector<std::string> descriptionSeeds()
{
    // The pieces form one text, as playDescription reads only the joined bytes. They mix line
    // ends, the case of "udp" and spaces round the equals sign.
    return {makeInput(0, {".candidate=a 1 UDP 2130706431 10.0.0.2 7000 typ host\n",
                          ".candidate=b 1 udp 5 fe80::1 7001 typ srflx\r\n",
                          ".candidate=a 1 UDP 7 10.0.0.4 0 typ relay\ncandidate=c 1 UDP 7 10.0.0.5 9 typ prflx\n",
                          ".userfrag=peer\npassword = secret\nobfuscate=none,other\n"})};
}

} // namespace

const Target kStunTarget{"stun", playStun, stunSeeds};
const Target kDescriptionTarget{"description", playDescription, descriptionSeeds};

} // namespace tervane::test::fuzz
