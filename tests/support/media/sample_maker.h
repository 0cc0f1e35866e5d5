/*
 * Wraps bytes in samples from a pool of its own, either with values that the test spells out or
 * from the coded samples of a clip.
 */
#pragma once

#include "tests/support/media/footage.h"
#include "tvcore/core/buffers/buffer_pool.h"
#include "tvcore/media/sample_pool.h"

#include <memory>
#include <string_view>

namespace tervane::test {

/// Makes samples from pools like those of a context.
class SampleMaker {
public:
    SampleRef make(std::int32_t track, Time time, std::string_view bytes = "x", bool keyFrame = true)
    {
        SampleRef sample = pool_.wrap(track, makeBufferChain(bytes, *pool_.chainAllocator()));
        sample->time = time;
        sample->keyFrame = keyFrame;
        return sample;
    }

    SampleRef make(std::int32_t track, Time clipStart, const CodedSample& coded)
    {
        // Offsets count from the clip's start: with a clip at 10 s, an offset of 40 ms gives 10.04
        // s.
        return make(track, clipStart + coded.offset, coded.bytes, coded.keyFrame);
    }

    SamplePool& pool() { return pool_; }

private:
    SamplePool pool_{std::make_shared<BufferPool>(1024)};
};

} // namespace tervane::test
