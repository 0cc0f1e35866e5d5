#pragma once

#include <string_view>

// The measurements. Each starts its own peers and reports its figures, some of them many times over.

namespace tervane::bench {

void report(std::string_view name, double value);

/// That many live 1080p streams in one player, with every frame fetched.
void measureLive(int streamCount);
/// The same over HTTP sessions instead of WebSockets, one for each stream.
void measureHttpLive(int streamCount);
/// That many ffmpeg programs, each of which decodes the same footage at its natural pace.
void measureFfmpeg(int processCount);
/// How long a live 360p stream takes to start, and how old its frames are when they are fetched.
void measureLatency();
/// The same start at a key frame, over an HTTP session instead of a WebSocket.
void measureHttpLatency();
/// Seeks in a 1080p recording, and ffmpeg on the same frames.
void measureSeek();
/// A context with a connected recorder and nothing to do.
void measureIdle();
/// A clip of 1 GiB from nginx, and curl on the same file.
void measureExport();
/// A one-way transfer over a peer-to-peer link.
void measureLink();
/// Loopback transfers over TCP, TLS and UDP, with their allocations.
void measureSockets();

} // namespace tervane::bench
