#include "tvcore/media/sample.h"

namespace tervane {

Sample::Sample(ReleaseDelegate release, std::int32_t trackNumber, BufferChain chain)
    : release_(release), payload_(std::move(chain))
{
    track = trackNumber;
}

std::int32_t Sample::releaseRef()
{
    const std::int32_t left = dropRef();
    if (left == 0)
        release_(this);
    return left;
}

void intrusive_ptr_release(Sample* sample) noexcept
{
    // This runs in destructors, so it cannot complain about a missing delegate as releaseRef does.
    if (sample->dropRef() == 0 && sample->release_)
        sample->release_(sample);
}

} // namespace tervane
