#include "corvaapi/output/sound.h"

namespace tervane::corvaapi {

AudioOutputFactory openSoundDevice(std::shared_ptr<Reactor>)
{
    return {};
}

} // namespace tervane::corvaapi
