/*
 * Drives one web request for a test and keeps what comes back. A body to send goes through a queue
 * into a data source that is connected to the request, while the response's body flows into a sink
 * and is appended to a string. The request and its response report their ends to the same handler,
 * so an end told twice shows up in the outcome. A hook runs as the last step of a handler, since
 * it may destroy the Call.
 */
#include "tests/web/call.h"

#include "tvcore/web/auth/basic_client_auth_scheme.h"
#include "tvcore/web/auth/scheme_client_authenticator.h"

#include <sstream>

namespace tervane::test {

namespace {

// A copy runs, because the hook may destroy the call that holds it.
void run(std::function<void()> hook)
{
    if (hook)
        hook();
}

} // namespace

// The delegates hold the address of this Call, so it must not be moved while the request can still
// report to it.
Call::Call(std::shared_ptr<Reactor> reactor, std::shared_ptr<WebClientRequest> made)
    : request(std::move(made)), sink(std::make_shared<DataSinkImpl<BufferChainPtr>>(makeDelegate<&Call::onData>(this))),
      reactor_(std::move(reactor))
{
    request->setResponseHandler(makeDelegate<&Call::onResponse>(this));
    request->setCompletionHandler(makeDelegate<&Call::onEnd>(this));
}

void Call::startStreaming()
{
    // The source is made here and not before, so push() and endBody() need this call first.
    source = std::make_shared<DataSourceImpl<BufferChainPtr>>(makeDelegate<&Call::pumpBody>(this));
    connectSourceToSink(source, request->getBodySink(), reactor_);
    request->startStreaming();
}

void Call::push(BufferChain piece)
{
    queued_.emplace_back(std::move(piece));
    pumpBody();
}

void Call::endBody()
{
    bodyEnds_ = true;
    pumpBody();
}

void Call::pumpBody()
{
    // A piece that is not taken stays at the front, which keeps the order, and goes out when the
    // source asks for more and this runs again.
    while (!queued_.empty() && source->offer(queued_.front()))
        queued_.erase(queued_.begin());
    // The close waits for the queue to drain, or the last pieces would be lost. This may run again
    // after the close, hence the check against a second one.
    if (queued_.empty() && bodyEnds_ && !source->isClosed())
        source->close();
}

void Call::pause(bool paused)
{
    paused_ = paused;
    // On resuming, this fetches the piece that was left in the sink, for which no new call may
    // come. On pausing, it returns at once.
    onData();
}

std::string Call::outcome() const
{
    std::ostringstream text;
    // Two ends after one response read "2 ends, 1 responses", which matches neither a status nor
    // an error name.
    if (ends.size() != 1 || responses > 1)
        text << ends.size() << " ends, " << responses << " responses";
    else if (ends[0] != WebClientError::NoError)
        text << ends[0] << (sink->hasEnded() ? ", yet the sink has ended" : "");
    else
        text << response->headers().status() << (sink->hasEnded() ? "" : ", but the sink has not ended");
    return text.str();
}

void Call::onResponse(std::shared_ptr<WebClientResponse> received)
{
    ++responses;
    response = std::move(received);
    // The response's end is recorded in the same list as the request's, so after a correct
    // exchange one entry stands there, whichever of them reported it.
    response->setCompletionHandler(makeDelegate<&Call::onEnd>(this));
    connectSourceToSink(response->getBodySource(), sink, reactor_);
    run(afterResponse);
}

void Call::onData()
{
    if (paused_ || !sink->hasElement())
        return;
    appendBufferChain(sink->take(), body);
    run(afterData);
}

void Call::onEnd(WebClientError error)
{
    ends.push_back(error);
    run(afterEnd);
}

std::shared_ptr<WebClientAuthenticator> basicAuthenticator(const std::string& userName, const std::string& password)
{
    auto authenticator = std::make_shared<SchemeClientAuthenticator>();
    authenticator->addScheme(
        std::make_shared<BasicClientAuthScheme>(std::make_shared<SingleUserCredentialsProvider>(userName, password)));
    return authenticator;
}

std::string patternBytes(std::size_t size)
{
    std::string bytes(size, '\0');
    std::uint32_t state = 1;
    for (char& byte : bytes) {
        state = state * 1664525 + 1013904223;
        // The low bits of such a generator repeat after a short while, so the top byte is taken.
        // The fixed start gives the same bytes on each call: the first state is 1015568748, whose
        // top byte is 60.
        byte = static_cast<char>(state >> 24);
    }
    return bytes;
}

} // namespace tervane::test
