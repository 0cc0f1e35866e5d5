/*
 * Checks the lifetime of reference-counted samples, which return themselves and their payload to a
 * pool when the last holder lets go, also from other threads and after the pool's owner is gone. A
 * last test covers how the media enums print.
 */
#include "tests/support/media/sample_maker.h"
#include "tvcore/media/buffer_strategy.h"
#include "tvcore/media/media_types.h"

#include <gtest/gtest.h>

#include <set>
#include <sstream>
#include <thread>

namespace tervane::test {
namespace {

TEST(SamplePoolTest, LastHolderReturnsSampleAndPayload)
{
    // With room for two buffers, a payload that did not come back would fail the next round.
    SamplePool pool(std::make_shared<BufferPool>(1024, 2, 2));
    std::set<const Sample*> addresses;
    for (int round = 0; round < 3; ++round) {
        // 2000 bytes take both buffers of 1024, so even one more byte must fail while the sample
        // is held.
        SampleRef sample = pool.allocate(7, 2000);
        // The same sample object comes back each round, so the key frame flag set in the round
        // before must have been cleared.
        EXPECT_EQ(sample->header(), (SampleHeader{.track = 7, .time = {}}));
        EXPECT_EQ(sample->payload().size(), 2000u);
        EXPECT_THROW(pool.allocate(7, 1), std::bad_alloc);
        addresses.insert(sample.get());

        sample->keyFrame = true;
        const SampleRef copy = sample;
        sample.reset();
        EXPECT_EQ(pool.outstanding(), 1u);
    }
    EXPECT_EQ(pool.outstanding(), 0u);
    EXPECT_EQ(addresses.size(), 1u);
}

TEST(SamplePoolTest, SamplesMayBeDroppedOnOtherThreadsWhileThePoolGoesAway)
{
    auto maker = std::make_unique<SampleMaker>();
    std::vector<SampleRef> samples;
    for (int i = 0; i < 2000; ++i)
        samples.push_back(maker->make(1, Time(i), "payload"));

    const SampleRef survivor = samples.back();
    std::vector<std::jthread> threads;
    // Each thread drops its own copy of all 2000 references while this one drops the originals and
    // the maker.
    for (int i = 0; i < 4; ++i)
        threads.emplace_back([own = samples]() mutable { own.clear(); });
    samples.clear();
    maker.reset();
    // Joins the threads, so the survivor is the last reference when its payload is read.
    threads.clear();

    EXPECT_EQ(survivor->payload().toString(), "payload");
}

TEST(SampleTest, MissingReleaseDelegateThrowsOnlyFromADirectRelease)
{
    Sample sample({}, 1, {});
    // Dropping the last reference through SampleRef must not throw, although no delegate takes the
    // sample back. Calling releaseRef directly, as below, reports it.
    SampleRef(&sample).reset();

    sample.addRef();
    sample.addRef();
    EXPECT_EQ(sample.releaseRef(), 1);
    EXPECT_THROW(sample.releaseRef(), BadCallError);
}

TEST(MediaTypesTest, PrintByNameOrElseByNumber)
{
    std::ostringstream out;
    // Numbers without a name, such as 4, 8 and -1, print as they are, and so does MediaType::None
    // as 0.
    out << MediaType::Application << ' ' << MediaType::None << ' ' << CodecType::OnvifMeta << ' ' << CodecType{4} << ' '
        << streamerror::StreamError::StreamLimitReached << ' ' << streamerror::StreamError{8} << ' '
        << mediastat::MediaStatus::NoMediaPresent << ' ' << dir::Direction::Backwards << ' ' << dir::Direction{-1}
        << ' ' << BufferStrategy::Decision::Discard << ' ' << FrameSize{1920, 1080};
    EXPECT_EQ(out.str(),
              "application 0 onvifmeta 4 StreamLimitReached 8 NoMediaPresent backwards -1 Discard 1920x1080");
}

} // namespace
} // namespace tervane::test
