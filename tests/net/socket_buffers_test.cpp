/*
 * Tests the buffering and transfer logic in memory, with no socket or loop. The ring buffer is run
 * against a string that serves as its model, and the receive buffer is followed through a read
 * that spans bytes stored before and after it began. PendingReceive and PendingSend work on a
 * scripted transfer function in place of system calls, so short, blocked and failed transfers come
 * in a chosen order.
 */
#include "tests/net/net_fixture.h"
#include "tvcore/net/pending_call.h"
#include "tvcore/net/socket_receive_buffer.h"

#include <algorithm>
#include <deque>

namespace tervane::test {
namespace {

// Plays the part of a writer that fills the offered regions in order. It returns how much it
// stored, which the caller passes to advanceWrite; bytes that do not fit are left out.
std::size_t storeIn(const BufferVector<MutableBuffer>& regions, std::string_view bytes)
{
    std::size_t stored = 0;
    for (const MutableBuffer& region : regions) {
        // An offered region must not be empty, so a full buffer has to offer none.
        EXPECT_NE(region.size, 0u);
        stored += bytes.substr(stored).copy(reinterpret_cast<char*>(region.data), region.size);
    }
    return stored;
}

TEST(SocketRingBuffer, BehavesLikeABoundedQueue)
{
    constexpr std::size_t kCapacity = 7;
    SocketRingBuffer ring;
    ring.init(kCapacity);
    std::string model;
    // The default seed makes each run take the same steps, so a failure can be repeated.
    std::minstd_rand random;

    for (int step = 0; step < 2000; ++step) {
        // Sizes run from 0 to 9 against a capacity of 7, which covers empty requests and ones that
        // cannot fit.
        std::string bytes(random() % (kCapacity + 3), '\0');
        std::ranges::generate(bytes, [&] { return static_cast<char>(random()); });
        const std::size_t room = std::min(bytes.size(), kCapacity - model.size());
        SocketRingBuffer::WriteRegions writable;
        // Two of the four values read and two write, so the ring keeps moving between empty and
        // full.
        switch (random() % 4) {
        case 0:
            ASSERT_EQ(ring.write(bytes.data(), bytes.size()), room);
            model += bytes.substr(0, room);
            break;
        case 1:
            ring.advanceWrite(storeIn(ring.writableRegions(writable), bytes));
            model += bytes.substr(0, room);
            break;
        default:
            const std::string expected = model.substr(0, bytes.size());
            bytes.resize(ring.read(bytes.data(), bytes.size()));
            ASSERT_EQ(bytes, expected);
            model.erase(0, bytes.size());
        }

        SocketRingBuffer::ReadRegions readable;
        std::string content;
        // The content may lie in two pieces around the wrap, and joined in order they must equal
        // the model.
        for (const ConstBuffer& region : ring.readableRegions(readable))
            content.append(region.begin(), region.end());
        ASSERT_EQ(content, model);
        ASSERT_EQ(ring.writableRegions(writable).totalBytes(), kCapacity - model.size());
    }
}

TEST(SocketReceiveBuffer, ReadIsServedFromWhatIsBufferedAndFromWhatComesLater)
{
    SocketReceiveBuffer buffer;
    buffer.init(8);
    std::string first(2, '.'), second(4, '.');
    std::size_t bytes = 0;
    EXPECT_EQ(buffer.write("abc", 3), 3u);
    // Buffered bytes alone complete nothing; a read has to be started first.
    EXPECT_FALSE(buffer.isReadComplete(bytes));

    // The list itself is gone after the call.
    buffer.startRead(std::vector<MutableBuffer>{first, {}, second}, true);
    // The read wants 2 + 4 = 6 bytes, and "abc" fills the first buffer and one byte of the second.
    EXPECT_FALSE(buffer.isReadComplete(bytes));
    EXPECT_EQ(thrownText<std::logic_error>([&] { buffer.startRead(MutableBuffer(first), false); }),
              "Read already in progress");

    SocketRingBuffer::WriteRegions regions;
    for (std::size_t limit = 0; limit < 10; ++limit) {
        const auto limited = buffer.writableRegions(regions, limit);
        // A limit of 0 means no limit. All 8 bytes are free because "abc" has moved into the
        // reader's buffers, and nothing changes between passes because advanceWrite is not called.
        EXPECT_EQ(storeIn(limited, "----------"), limit == 0 ? 8 : std::min<std::size_t>(limit, 8));
    }
    // The limit lets in "defghi". "def" completes the read and "ghi" stays buffered for the next
    // one.
    buffer.advanceWrite(storeIn(buffer.writableRegions(regions, 6), "defghijk"));
    ASSERT_TRUE(buffer.isReadComplete(bytes));
    EXPECT_EQ(bytes, 6u);
    EXPECT_EQ(first + second, "abcdef");

    // Ends the finished read, since starting another while one is in progress throws.
    buffer.clearRead();
    buffer.startRead(MutableBuffer(second), false);
    // Without readAll, three bytes are enough for a buffer of four.
    ASSERT_TRUE(buffer.isReadComplete(bytes));
    EXPECT_EQ(second.substr(0, bytes), "ghi");
}

constexpr int kWouldBlock = -1;
constexpr int kFails = -2;

/// A transfer function that gives the listed results in turn and notes the sizes it was offered.
struct Script {
    std::int64_t operator()(const void*, std::size_t size, bool& wouldBlock, int& error)
    {
        offered.push_back(size);
        // The number of calls so far picks the result. A call beyond the script makes at() throw,
        // so one transfer too many fails the test.
        const int result = results.at(offered.size() - 1);
        wouldBlock = result == kWouldBlock;
        error = result == kFails ? 77 : 0;
        return result;
    }

    std::vector<int> results;
    // Has a default so that a script can be written with its results alone.
    std::vector<std::size_t> offered = {};
};

TEST(PendingReceive, DrainsTheSourceAndDecidesWhenItIsFinished)
{
    // The buffers hold 4 and 6 bytes, with empty ones between that must be skipped. In the third
    // case 3 bytes leave 1 to offer, then 6 from the next buffer, and the block leaves the read
    // unfinished at 4. Without readAll any bytes at all are enough once the source blocks. A
    // result of 0 is the end of the stream, and bytes that came before an end or an error still
    // count.
    const struct {
        bool readAll;
        std::vector<int> results;
        std::vector<std::size_t> offered;
        bool finished;
        Result result;
    } cases[] = {
        {false, {kWouldBlock}, {4}, false, {}},
        {false, {3, kWouldBlock}, {4, 1}, true, {3}},
        {true, {3, 1, kWouldBlock}, {4, 1, 6}, false, {4}},
        {true, {4, 6}, {4, 6}, true, {10}},
        {true, {4, 0}, {4, 6}, true, {4, 0, true}},
        {true, {2, kFails}, {4, 2}, true, {2, 77}},
    };
    for (const auto& c : cases) {
        Script script{c.results};
        char bytes[10];
        PendingReceive receive;
        receive.transfer = PendingReceive::Transfer::referTo(script);
        // The list is a temporary that is gone before perform runs; only the memory it points to
        // remains.
        receive.start(std::vector<MutableBuffer>{{}, {bytes, 4}, {}, {bytes + 4, 6}, {}}, c.readAll);
        EXPECT_EQ(receive.perform(), c.finished);
        EXPECT_EQ(script.offered, c.offered);
        EXPECT_EQ((Result{receive.bytesDone, receive.error, receive.endOfStream}), c.result);
    }
}

TEST(PendingSend, StopsAtAShortWriteAndResumesThere)
{
    // The first call takes 3 of 4 bytes, and that short write ends the first perform. The second
    // offers the remaining byte and is blocked. The third sends it, moves on to the 6 bytes and
    // stops as 0 are taken. The fourth offers them again and fails, which finishes the send with 4
    // bytes done.
    Script script{{3, kWouldBlock, 1, 0, kFails}};
    PendingSend send;
    send.transfer = PendingSend::Transfer::referTo(script);
    send.start(std::vector<ConstBuffer>{{"abcd", 4}, {}, {"efghij", 6}});

    EXPECT_FALSE(send.perform());
    EXPECT_FALSE(send.perform());
    EXPECT_FALSE(send.perform());
    EXPECT_TRUE(send.perform());
    EXPECT_EQ(script.offered, (std::vector<std::size_t>{4, 1, 1, 6, 6}));
    EXPECT_EQ((Result{send.bytesDone, send.error}), (Result{4, 77}));
}

} // namespace
} // namespace tervane::test
