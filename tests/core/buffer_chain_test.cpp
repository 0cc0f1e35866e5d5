/*
 * Tests chains of pooled buffer segments, from single edits up to the pool's growth, log and dump.
 * The core is a random comparison: the same edit is applied to a chain and to a plain string, and
 * after each step the bytes, the cached size and the number of buffers in use must agree. The
 * other tests fix what a string cannot show, such as which segments are moved or copied, what
 * remains after a failure, and who keeps the memory alive.
 */
#include "tvcore/core/buffers/buffer_chain.h"

#include "tests/support/log_capture.h"
#include "tvcore/core/buffers/buffer_chain_reader.h"
#include "tvcore/core/buffers/buffer_pool.h"
#include "tvcore/core/buffers/byte_order.h"

#include <gtest/gtest.h>

#include <numeric>
#include <random>
#include <sstream>
#include <thread>

namespace tervane {
namespace {

using Sizes = std::vector<std::size_t>;

Sizes lengthsOf(const BufferChain& chain)
{
    Sizes lengths;
    for (const BufferSegment& segment : chain)
        lengths.push_back(segment.length());
    return lengths;
}

/// Goes by the links, so that it also shows up a wrong cached size.
std::string bytesOf(const BufferChain& chain)
{
    std::string bytes;
    appendBufferChain(chain, bytes);
    EXPECT_EQ(chain.size(), bytes.size());
    return bytes;
}

void compareWithStringModel(std::size_t partitionSize)
{
    // Small partitions put nearly every edit across several segments. The fixed seed below makes a
    // failing step repeatable.
    BufferPool pool(partitionSize);
    std::mt19937 random(1);
    // The limit itself is included, so cuts at the very end do occur.
    const auto upTo = [&](std::size_t limit) { return random() % (limit + 1); };
    BufferChain chain;
    std::string model;

    for (int step = 0; step < 3000; ++step) {
        // Half of the cuts fall on a segment boundary or an end.
        std::size_t n = upTo(model.size());
        if (upTo(1)) {
            const Sizes lengths = lengthsOf(chain);
            // Adds up the first few segment lengths, from none to all of them: lengths 7 and 3
            // give a cut at 0, 7 or 10.
            n = std::accumulate(lengths.begin(), lengths.begin() + upTo(lengths.size()), std::size_t{0});
        }
        std::string fresh(upTo(5 * partitionSize), '\0');
        // The extra i / 251 makes bytes that lie 256 apart differ: byte 0 is step and byte 256 is
        // step + 1. Data shifted by such a distance is therefore noticed.
        for (std::size_t i = 0; i < fresh.size(); ++i)
            fresh[i] = static_cast<char>(step + i + i / 251);

        // Three of the eight values reach the default case and append, which keeps the chain from
        // staying near empty.
        switch (upTo(7)) {
        case 0: {
            // Swaps the two parts: "abcde" cut at 2 becomes "cdeab". Appending must leave the
            // source chain empty, as its segments now belong to the other one.
            BufferChain tail = splitBufferChain(chain, n, pool);
            tail.append(chain);
            ASSERT_TRUE(chain.empty());
            chain = std::move(tail);
            model = model.substr(n) + model.substr(0, n);
            break;
        }
        case 1:
            trimBufferChain(chain, n);
            model.erase(0, n);
            break;
        case 2: {
            BufferChainReader cursor(chain);
            cursor.advance(n);
            // The chain returned is what was cut off in front. It may be shorter than n, so only
            // its being a prefix of the model is checked.
            ASSERT_TRUE(model.starts_with(bytesOf(chain.trimTo(cursor.position()))));
            model.erase(0, n);
            break;
        }
        case 3:
            // Likewise, the part returned need only be a suffix of the old text.
            ASSERT_TRUE(model.ends_with(bytesOf(chain.truncate(n))));
            model.resize(n);
            break;
        case 4: {
            // The resize may shrink or grow the chain, but must keep the first n bytes; the rest
            // is then overwritten through a cursor.
            resizeBufferChain(chain, n + fresh.size(), pool);
            BufferChainReader cursor(chain);
            cursor.advance(n);
            ASSERT_EQ(cursor.write(fresh), fresh.size());
            model = model.substr(0, n) + fresh;
            break;
        }
        default: chain.append(makeBufferChain(fresh, pool)); model += fresh;
        }

        ASSERT_EQ(bytesOf(chain), model) << "step " << step;
        ASSERT_EQ(chain.toString(), model) << "step " << step;
        // One buffer for each segment: more would be a leak, fewer a buffer in two places. The
        // temporary chains of the step are gone by now.
        ASSERT_EQ(pool.buffersInUse(), chain.segmentCount()) << "step " << step;
    }
}

TEST(BufferChain, RandomEditsMatchAString)
{
    compareWithStringModel(7);
    compareWithStringModel(1024);
}

TEST(BufferChain, SplitCopiesOnlyTheRestOfTheCutSegment)
{
    BufferPool pool(1024);
    BufferChain chain = pool.allocate(2500);
    ASSERT_EQ(lengthsOf(chain), (Sizes{1024, 1024, 452}));
    const BufferSegment* third = chain.head()->next()->next();

    // The cut falls 476 bytes into the second segment. Its other 548 bytes move to a new segment,
    // while the third is only relinked.
    BufferChain tail = splitBufferChain(chain, 1500, pool);
    EXPECT_EQ(lengthsOf(chain), (Sizes{1024, 476}));
    EXPECT_EQ(lengthsOf(tail), (Sizes{548, 452}));
    // This cut falls on a boundary, so the tail must start with the very segment remembered above,
    // not with a copy.
    EXPECT_EQ(splitBufferChain(tail, 548, pool).head(), third);
}

TEST(BufferChain, TruncateToZeroKeepsASegmentButResizeDoesNot)
{
    BufferPool pool(4);
    BufferChain chain = pool.allocate(6);
    // The segments hold 4 and 2 bytes. Only the second is handed back; the first stays in the
    // chain with length 0.
    EXPECT_EQ(lengthsOf(chain.truncate(0)), Sizes{2});
    EXPECT_EQ(lengthsOf(chain), Sizes{0});
    resizeBufferChain(chain, 0, pool);
    EXPECT_TRUE(chain.empty());
}

TEST(BufferChain, FailedOperationsChangeNothing)
{
    // The pool may hold three buffers. The text takes two and the other chain one, so any
    // operation that needs a new buffer fails.
    BufferPool pool(4, 0, 3);
    BufferChain chain = makeBufferChain(std::string_view("abcdef"), pool);
    const BufferChain other = pool.allocate(1);

    EXPECT_THROW(chain.truncate(7), std::invalid_argument);
    EXPECT_THROW(chain.trimFront(7), std::invalid_argument);
    EXPECT_THROW(chain.trimTo(BufferChainReader(other).position()), std::invalid_argument);
    EXPECT_THROW(splitBufferChain(chain, 1, pool), std::bad_alloc);
    // Unlike the split, a resize that gets no memory does not throw; the caller sees it by the
    // unchanged size.
    resizeBufferChain(chain, 100, pool);
    EXPECT_EQ(bytesOf(chain), "abcdef");
}

TEST(BufferChainPtr, CopiesShareOneChain)
{
    BufferPool pool(4);
    BufferChainPtr first(pool.allocate(6));
    BufferChainPtr second = first;
    first.reset();
    EXPECT_EQ(pool.buffersInUse(), 2u);

    first = second;
    // Takes the chain out of the shared place: this pointer becomes null, while the other one
    // still points to a chain, now empty.
    BufferChain taken = second.release();
    EXPECT_FALSE(second);
    EXPECT_TRUE(first->empty());

    first.reset(std::move(taken));
    EXPECT_EQ(first->size(), 6u);
    first.reset();
    EXPECT_EQ(pool.buffersInUse(), 0u);
}

TEST(BufferChainReader, CrossesBuffersAndStopsAtTheEnd)
{
    std::string left = "..", right = "...";
    // Empty buffers at the start, in the middle and at the end must be stepped over. The room is 2
    // + 3 bytes, so two of the seven are not written.
    const MutableBuffer writable[] = {{}, left, {}, right, {}};
    BufferChainReader writer(writable);
    EXPECT_EQ(writer.write(std::string_view("abcdefg")), 5u);
    EXPECT_TRUE(writer.atEnd());

    const ConstBuffer readable[] = {left, {}, right};
    BufferChainReader reader(readable);
    // A reader over constant buffers refuses to write, whatever room there is.
    EXPECT_THROW(reader.write(left), std::logic_error);
    reader.advance(1);
    std::string middle(3, '\0');
    EXPECT_EQ(reader.read(middle), 3u);
    EXPECT_EQ(middle, "bcd");
    // Advancing too far stops at the end instead of failing.
    reader.advance(100);
    EXPECT_EQ(reader.current().data, nullptr);
}

TEST(BufferVector, PrintsWithoutChangingTheStream)
{
    const ConstBuffer buffers[] = {{reinterpret_cast<const void*>(0xab0), 16}, {}};
    std::ostringstream out;
    // Addresses come out in hex and sizes in decimal despite the octal flag, and the final 8
    // printed as 010 shows that the flags were put back.
    out << std::oct << std::showbase << BufferVector<ConstBuffer>(buffers) << 8;
    EXPECT_EQ(out.str(), "[(0xab0, 16), (0x0, 0)]010");
}

TEST(BufferPool, GrowthDoublesUpToEightMebibytes)
{
    BufferPool pool(1024);
    EXPECT_EQ(pool.totalBuffers(), 0u);
    BufferChain all;
    Sizes steps;
    while (steps.size() < 10) {
        const std::size_t before = pool.totalBuffers();
        // The chains are kept, so the pool runs dry and has to grow. With buffers of 1024 bytes,
        // the last step of 8192 is eight mebibytes.
        all.append(pool.allocate(1024));
        if (pool.totalBuffers() != before)
            steps.push_back(pool.totalBuffers() - before);
    }
    EXPECT_EQ(steps, (Sizes{32, 64, 128, 256, 512, 1024, 2048, 4096, 8192, 8192}));
}

TEST(BufferPool, RefusesWhatItCannotHold)
{
    EXPECT_THROW(BufferPool(0), std::invalid_argument);
    EXPECT_THROW(BufferPool(8, 5, 4), std::invalid_argument);
    // Working out the number of buffers must not wrap for this size; the answer is an empty chain,
    // not an exception.
    EXPECT_TRUE(BufferPool(1024).allocate(SIZE_MAX).empty());

    BufferPool pool(8, 10, 40);
    // Ten buffers were asked for, but the smallest growth step is 32. The next step is cut to 8 by
    // the maximum of 40.
    EXPECT_EQ(pool.totalBuffers(), 32u);
    const BufferChain first = pool.allocate(32 * 8);
    // 65 bytes need nine buffers and only eight can still be had. The failed request must not use
    // them up, since the next line takes all eight.
    EXPECT_TRUE(pool.allocate(8 * 8 + 1).empty());
    EXPECT_EQ(pool.allocate(8 * 8).segmentCount(), 8u);
    EXPECT_EQ(pool.totalBuffers(), 40u);
}

TEST(BufferPool, LogsTheLifeOfABuffer)
{
    test::LogCapture log;
    BufferPool pool(8);
    std::ostringstream address;
    // The chain is a temporary that ends with this statement, so its release is in the log too.
    // The address serves only as text.
    address << "0x" << std::hex << reinterpret_cast<std::uintptr_t>(pool.allocate(5).head());
    EXPECT_EQ(log.lines(),
              (std::vector<std::string>{
                  "DEBUG [bufferpool] allocate(5)",
                  "INFO [bufferpool] Allocating 32 more buffers",
                  "SPAM [bufferpool]   Allocating block " + address.str(),
                  "DEBUG [bufferpool] allocate: New chain starts at " + address.str() + ", count 1, total 1",
                  "SPAM [bufferpool]   Releasing block " + address.str(),
              }));
}

TEST(BufferPool, ChainsOnOtherThreadsOutliveIt)
{
    for (int round = 0; round < 20; ++round) {
        std::vector<std::thread> workers;
        auto pool = std::make_shared<BufferPool>(7);
        for (char fill = 'a'; fill < 'e'; ++fill) {
            // Each worker has its own pointer to the pool and drops it while its chain is still in
            // use, so the buffers must live on without any BufferPool object.
            workers.emplace_back([pool, text = std::string(100, fill)]() mutable {
                BufferChain chain;
                for (int i = 0; i < 100; ++i)
                    chain = makeBufferChain(text, *pool);
                pool.reset();
                EXPECT_EQ(chain.toString(), text);
            });
        }
        pool.reset();
        for (std::thread& worker : workers)
            worker.join();
    }
}

TEST(BufferPool, DumpIsAWellFramedListOfRecords)
{
    struct Sink : BufferDumpSink {
        void write(BufferVector<ConstBuffer> buffers) override
        {
            bytes.append(reinterpret_cast<const char*>(buffers[0].data), buffers[0].size);
        }
        std::string bytes;
    } sink;
    BufferPool pool(8);
    const BufferChainPtr chain(makeBufferChain(std::string_view("hello"), pool));
    trimBufferChain(*chain, 2);
    pool.dump(sink);

    std::vector<std::string> records;
    // Each record gives its own length, header included, in bytes 4 to 7. The check for at least 8
    // also keeps this loop from standing still on a length of 0.
    for (std::size_t at = 0; at < sink.bytes.size(); at += records.back().size()) {
        const auto length = loadBigEndian<std::uint32_t>(ConstBuffer(sink.bytes).data + at + 4);
        ASSERT_GE(length, 8u);
        records.push_back(sink.bytes.substr(at, length));
    }
    using namespace std::string_literals;
    ASSERT_EQ(records.size(), 34u);
    EXPECT_EQ(records[0].substr(0, 24), "bdmp\0\0\0\x20\0\0\0\x20\0\0\0\x08\0\0\0\x20\0\0\0\x1f"s);
    EXPECT_EQ(records[1].substr(0, 4) + records[1].substr(16), "bblk\0\0\0\x20"s);
    const std::string zeros(8, '\0');
    // Two of the five letters were trimmed, so the record has 36 bytes and then "llo": 39, or
    // 0x27.
    EXPECT_EQ(records[2], "bprt\0\0\0\x27\0\0\0\x24"s + zeros + "\0\1\0\1\0\2\0\3"s + zeros + "llo");
    EXPECT_EQ(records[33].size(), 36u + 8);
}

} // namespace
} // namespace tervane
