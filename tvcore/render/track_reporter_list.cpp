/*
 * Joins a track's name, stream index and media type into the label that its timing reporter keeps.
 */
#include "tvcore/render/track_reporter_list.h"

#include <sstream>

namespace tervane {

std::string makeTrackName(const std::string& name, std::uint64_t streamIndex, MediaType mediaType)
{
    std::ostringstream text;
    text << name << " (" << std::to_string(streamIndex) << '/' << mediaType << ')';
    return text.str();
}

} // namespace tervane
