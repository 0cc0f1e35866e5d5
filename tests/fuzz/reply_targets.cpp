/*
 * Feeds replies of the web service to the code that reads them. The relay target lets a login run
 * through the service and on to the relay that the reply names. The JSON target uses the script's
 * variant to pick one of four readers: two parse the text directly and check what is made of it,
 * and two answer a client's request over a Network. Completions are collected in a vector, so that
 * a missing or repeated one shows in its size.
 */
#include "corvaapi/dvr/camera_info.h"
#include "corvaapi/dvr/content_handler.h"
#include "corvaapi/dvr/time_zone_def.h"
#include "tests/fuzz/network.h"
#include "tvcore/cloud/http_cloud_service_login_session.h"
#include "tvcore/cloud/http_relay_login_client.h"
#include "tvcore/cloud/http_stream_token_requester.h"
#include "tvcore/core/time_zone.h"

#include <cstring>

namespace tervane::test::fuzz {

namespace {

/// The service's reply to a relay login. The relay that it names accepts whatever it is asked.
bool playRelay(const Script& script)
{
    Network network(script);
    network.enableCookies();
    std::vector<CloudError> results;
    auto onDone = [&](CloudError error, std::shared_ptr<RelayLoginInfo> info) {
        // Holds in both directions: an error with login data fails just as success without it
        // does.
        require((error == CloudError::NoError) == (info != nullptr), "a login comes with success, and only then");
        results.push_back(error);
    };
    HttpRelayLoginClient client(network.reactor, network.client, network.service);
    client.login("tenant", "device", {"user", "secret"}, RelayLoginClient::Completion::referTo(onDone));
    // The first answer is the service's reply, and the empty one after it is for the request to
    // the relay that the reply named. The order matters, because the second request exists only
    // once the first reply has been read.
    network.answer(script.joined());
    network.answer("");
    network.outwait();
    require(results.size() == 1, "a login completes once");
    return results[0] == CloudError::NoError;
}

std::vector<std::string> relaySeeds()
{
    // The second text leaves out the port and the empty line, and writes the protocol in capitals.
    return {
        makeInput(0, {".relay.test:8080\nRELAY_SESSION=local\nb=c\n$SSOTKP=token\n$PROTOCOL=http\n$OTHER=1\n\nrest"}),
        makeInput(0, {".10.0.0.1\n$PROTOCOL=HTTP\na=b"})};
}

bool readCameras(const Script& script)
{
    corvaapi::Reply<corvaapi::CameraList> reply;
    if (!fromJson(script.joined(), reply) || reply.content.cameras.empty())
        return false;
    const std::vector<corvaapi::CameraDef>& cameras = reply.content.cameras;
    CorvaCameraInfo* const records = corvaapi::copyCameraInfo(cameras);
    // A JSON string may hold a zero character, at which the C copy ends. c_str() makes the
    // comparison stop there too, so a name of 'a', zero, 'b' counts as "a" on both sides.
    const auto isCopy = [](const char* copy, const std::string& text) { return std::strcmp(copy, text.c_str()) == 0; };
    for (std::size_t i = 0; i < cameras.size(); ++i) {
        require(isCopy(records[i].name, cameras[i].name), "the host gets the camera's name");
        for (int k = 0; k < records[i].streamCount; ++k) {
            // at() throws if the record claims more streams than the camera has, so a wrong count
            // cannot read past the list.
            require(isCopy(records[i].streams[k].streamUrl, cameras[i].namedCameraStreams.at(k).streamUrl),
                    "the host gets the stream's URL");
        }
    }
    // The records belong to this function. Without this call each run would leak them, which a
    // leak checker reports.
    corvaapi::freeCameraInfo(records);
    return true;
}

bool readTimeZone(const Script& script)
{
    corvaapi::Reply<corvaapi::TimeZoneDef> reply;
    if (!fromJson(script.joined(), reply))
        return false;
    const auto zone = corvaapi::makeTimeZone(reply.content);
    // The smallest and the largest time lie at the ends of the range, where adding an offset could
    // overflow. The moment of each transition is added below.
    std::vector<Time> times = {Time(), ManualClock::kDefaultStart, Time(UINT64_MAX)};
    for (const corvaapi::TransitionDef& transition : reply.content.transitions)
        times.push_back(Time::fromSeconds(transition.time));
    for (const Time time : times)
        zone->toUtc(zone->utcOffsetAt(time).local());
    return true;
}

bool readStreamToken(const Script& script)
{
    Network network(script);
    std::vector<bool> results;
    auto onDone = [&](StreamTokenRequester::Outcome outcome, const std::string& token, Duration) {
        const bool ok = outcome == StreamTokenRequester::Outcome::Granted;
        require(ok != token.empty(), "a token comes with success, and only then");
        results.push_back(ok);
    };
    const LivenessToken caller;
    HttpStreamTokenRequester requester(network.reactor, network.service, "camera");
    requester.requestToken(caller, StreamTokenRequester::Callback::referTo(onDone));
    network.answer(script.joined());
    // There is no outwait before this, so the answer alone must complete the request, whatever its
    // body holds.
    require(results.size() == 1, "a request for a token completes once");
    return results[0];
}

bool readLoginToken(const Script& script)
{
    Network network(script);
    std::vector<CloudError> results;
    const LivenessToken caller;
    HttpCloudServiceLoginSession session(network.reactor, network.client, "http://dvr.test/");
    // No session id comes, so the second login puts the token into a request.
    for (int login = 0; login < 2; ++login) {
        // The second round must follow the first answer, as that is where its token comes from.
        session.login(caller, [&](CloudError error, const auto&) { results.push_back(error); });
        network.answer(script.joined());
    }
    require(results.size() == 2, "each login completes once");
    // Only the second login counts, because it is the one that sends the token.
    return results[1] == CloudError::NoError;
}

bool playJson(const Script& script)
{
    // The position in this table is the number that jsonSeeds gives as the variant, and larger
    // variants wrap: 5 % 4 is 1, readTimeZone. Changing the order or the count sends existing
    // inputs to other readers.
    constexpr bool (*kReaders[])(const Script&) = {readCameras, readTimeZone, readStreamToken, readLoginToken};
    return kReaders[script.variant % std::size(kReaders)](script);
}

std::vector<std::string> jsonSeeds()
{
    return {
        makeInput(0, {R"(.{"content":[{"id":"1","name":"D\u00e9\n","ipAddress":"","integrationId":-1.5e2,"audio":true,)"
                      R"("namedCameraStreams":[{"logicalName":"main","streamUrl":"u"}]},{"id":null,"token":"t"}]})"}),
        makeInput(1, {R"(.{"content":{"tzname":"Z","tzoffset":-300,"transitions":[{"time":1700000000,"offset":-240},)"
                      R"({"time":18446744073709551615,"offset":2147483647}]}})"}),
        makeInput(2, {R"(.{"content":{"token":"abc","expires":60},"error":""})"}),
        makeInput(3, {R"(.{"content":{"token":"\ud83d\ude00"}})"}),
    };
}

} // namespace

const Target kRelayTarget{"relay", playRelay, relaySeeds};
const Target kJsonTarget{"json", playJson, jsonSeeds};

} // namespace tervane::test::fuzz
