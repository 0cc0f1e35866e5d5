#pragma once

#include "tvcore/net/async_socket.h"

namespace tervane::test {

/// Whether a socket over TCP sends a small write at once, instead of holding it back until the peer has acknowledged
/// what went before. Throws when the socket has no such option.
bool sendsSmallWritesAtOnce(AsyncSocket& socket);

} // namespace tervane::test
