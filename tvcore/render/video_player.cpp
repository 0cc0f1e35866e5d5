/*
 * Lets a player state be written to a stream by name, as "Seeking" for 1.
 */
#include "tvcore/render/video_player.h"

#include "tvcore/core/enum_names.h"

namespace tervane {

std::ostream& operator<<(std::ostream& out, PlayerState state)
{
    using enum PlayerState;
    return printEnum(out, state,
                     {{NotStarted, "NotStarted"}, {Seeking, "Seeking"}, {Started, "Started"}, {Error, "Error"}});
}

} // namespace tervane
