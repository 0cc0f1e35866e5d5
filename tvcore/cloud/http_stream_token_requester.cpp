#include "tvcore/cloud/http_stream_token_requester.h"

#include "tvcore/core/json/json_mapping.h"
#include "tvcore/core/log.h"
#include "tvcore/web/path_segment.h"
#include "tvcore/web/web_service_client.h"

#include <cstdint>
#include <utility>

namespace tervane {

namespace {

const Logger logger = getLogger("tokenrequester");

constexpr std::uint32_t kFirstFailureStatus = 300;
/// A web API that failed in itself (500) has given no judgement on the camera, and neither has a gateway that could
/// not reach the server behind it or found it not ready (502, 503, 504): all of these may pass. 501 and the statuses
/// above 504 say the server cannot serve this request at all, which is as good as a refusal.
constexpr std::uint32_t kInternalErrorStatus = 500;
constexpr std::uint32_t kFirstGatewayStatus = 502;
constexpr std::uint32_t kLastGatewayStatus = 504;

bool mayPass(std::uint32_t status)
{
    return status == kInternalErrorStatus || (status >= kFirstGatewayStatus && status <= kLastGatewayStatus);
}

struct StreamTokenReply {
    struct Content {
        std::string token;
        /// In seconds from now.
        std::int32_t expires = 0;
    };

    Content content;
    std::string error;
};

void readJson(JsonValue json, StreamTokenReply::Content& content)
{
    json.required("token", content.token);
    json.optional("expires", content.expires);
}

void readJson(JsonValue json, StreamTokenReply& reply)
{
    json.optional("content", reply.content);
    json.optional("error", reply.error);
}

} // namespace

HttpStreamTokenRequester::HttpStreamTokenRequester(std::shared_ptr<Reactor> reactor,
                                                   std::shared_ptr<WebServiceClient> serviceClient,
                                                   const std::string& cameraId)
    : reactor_(std::move(reactor)), serviceClient_(std::move(serviceClient)),
      path_(serviceClient_->getApiPath() + "/cameras/" + encodePathSegment(cameraId) + "/gettoken")
{}

HttpStreamTokenRequester::~HttpStreamTokenRequester()
{
    if (request_)
        request_->cancel();
}

void HttpStreamTokenRequester::requestToken(LivenessGuard guard, Callback callback)
{
    CORVA_LOG(logger, Debug, "requesting stream token");
    reset();

    request_ = serviceClient_->createRequest("GET", path_);
    request_->setFollowRedirects(true);
    // A web API that takes connections and never answers holds each request for its whole response time-out, and the
    // streams' requests, made again and again, would otherwise hold every pooled connection.
    request_->setOwnConnection();
    request_->setResponseHandler(makeDelegate<&HttpStreamTokenRequester::onWebResponse>(this));
    request_->setCompletionHandler(makeDelegate<&HttpStreamTokenRequester::onWebError>(this));
    request_->send(nullptr, 0);
    callerGuard_ = std::move(guard);
    callback_ = callback;
}

void HttpStreamTokenRequester::onWebResponse(std::shared_ptr<WebClientResponse> response)
{
    const MessageHeaders& head = response->headers();
    CORVA_LOG(logger, Debug, "Got response code %u", head.status());
    if (head.status() >= kFirstFailureStatus) {
        CORVA_LOG(logger, Notice, "gettoken response status is %u %s", head.status(), head.reason());
        return fail(mayPass(head.status()) ? Outcome::Unreached : Outcome::Refused);
    }
    collector_.setCompletionHandler(makeDelegate<&HttpStreamTokenRequester::onWebDataEnd>(this));
    collector_.setOverflowHandler(makeDelegate<&HttpStreamTokenRequester::onOverflow>(this));
    connectSourceToSink(response->getBodySource(), collector_.sink(), reactor_);
}

void HttpStreamTokenRequester::onWebError(WebClientError error)
{
    CORVA_LOG(logger, Notice, "gettoken request failed with code %s", error);
    fail(Outcome::Unreached);
}

void HttpStreamTokenRequester::onOverflow()
{
    CORVA_LOG(logger, Notice, "gettoken response is longer than %u bytes", kMaxCollectedBodySize);
    fail(Outcome::Refused);
}

void HttpStreamTokenRequester::onWebDataEnd()
{
    // The text holds the token, which must stay out of the log.
    CORVA_LOG(logger, Debug, "Got response of %u bytes", collector_.body().size());

    // The token alone decides: one that was read before a malformed member is good.
    StreamTokenReply reply;
    fromJson(collector_.body(), reply);
    if (reply.content.token.empty()) {
        CORVA_LOG(logger, Notice, "No token in gettoken response, error is \"%s\"", reply.error);
        return fail(Outcome::Refused);
    }
    complete(Outcome::Granted, reply.content.token, Duration::seconds(reply.content.expires));
}

void HttpStreamTokenRequester::complete(Outcome outcome, const std::string& token, Duration validity)
{
    // The callback comes last, since it may ask again or destroy this object.
    const Callback callback = callback_;
    const LivenessGuard guard = callerGuard_;
    reset();
    if (callback && !guard.expired())
        callback(outcome, token, validity);
}

void HttpStreamTokenRequester::reset()
{
    if (const auto request = std::move(request_))
        request->cancel();
    callback_ = {};
    collector_.reset();
}

} // namespace tervane
