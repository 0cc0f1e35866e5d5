#pragma once

#include <functional>
#include <memory>

namespace tervane {

class AudioOutputDevice;
class Reactor;

namespace corvaapi {

/// Makes the sound output of one stream, and keeps the sound device open.
using AudioOutputFactory = std::function<std::shared_ptr<AudioOutputDevice>()>;

/// Opens the default sound device for a context. Empty when that fails, which is logged, and always on Linux.
AudioOutputFactory openSoundDevice(std::shared_ptr<Reactor> reactor);

} // namespace corvaapi
} // namespace tervane
