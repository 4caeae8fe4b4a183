/*
 * Exercises the small building blocks of the picture code: hash set, growing arrays, bit and row
 * arithmetic, float helpers, Base64 output, read-only and buffered streams, folder creation and
 * the abort poll. Most tests walk a table of inputs and expected results, with SCOPED_TRACE naming
 * the failing row. The stream tests feed known bytes through a wrapper and compare what comes out,
 * including short reads at the end. Only the poll test uses a second thread and global state, and
 * it removes its hook before it ends.
 */
#include "picture/helpers.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <limits>
#include <numeric>
#include <random>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "common/test_kit.h"
#include "picture/hash.h"
#include "picture/lists.h"
#include "picture/streams.h"
#include "platform/stream.h"

namespace trovane {
namespace {

using testkit::Bytes;

Bytes iota_bytes(std::size_t n) {
    Bytes b(n);
    // The i / 251 term breaks the 256-byte period of i * 7: index 0 gives 0, index 256 gives 1.
    // Data read from the wrong place is thus more likely to show.
    for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<std::uint8_t>(i * 7 + i / 251);
    return b;
}

TEST(Hash1, CollisionMakesChainAndDuplicateIsRefused) {
    // 13 bits make 8192 buckets, chosen by the low bits of the value, so 5 and 5 + 8192 meet in
    // bucket 5.
    THash1 h(13);
    int bucket = -1;
    THash1Item* item = nullptr;
    h.Data(5) = 77;
    EXPECT_TRUE(h.InsertItem(5, bucket, item));
    EXPECT_EQ(bucket, 5);
    // A lone value sits directly in its bucket and has no item, hence the null. Callers must be
    // ready for that even though the insertion succeeded.
    EXPECT_EQ(item, nullptr);
    EXPECT_TRUE(h.InsertItem(5 + 8192, bucket, item));
    EXPECT_EQ(bucket, 5);
    ASSERT_NE(item, nullptr);
    EXPECT_EQ(item->Value, 5u + 8192u);
    // Kept aside because the next InsertItem call receives the same item variable by reference.
    THash1Item* const second = item;
    EXPECT_FALSE(h.InsertItem(5, bucket, item));
    EXPECT_FALSE(h.Insert(5 + 8192));
    EXPECT_EQ(h.Count(), 2);
    ASSERT_EQ(h.State(5), 2);
    // The direct value moved into the head item with its datum; the new item follows it.
    const THash1Item* head = h.Chain(5);
    ASSERT_NE(head, nullptr);
    EXPECT_EQ(head->Value, 5u);
    EXPECT_EQ(head->Data, 77u);
    EXPECT_EQ(head->Next, second);
    EXPECT_EQ(second->Next, nullptr);
}

TEST(Hash1, CountsDistinctValuesLikeASet) {
    // Few low-bit patterns force long chains; the sentinel-like all-ones value is included.
    std::mt19937 gen(7);
    THash1 h(13);
    std::set<std::uint32_t> ref;
    for (int i = 0; i < 60000; ++i) {
        // The mask clears the low 13 bits and gen() % 4 refills them with 0 to 3, so these values
        // crowd into four buckets. The all-ones value goes to bucket 8191.
        std::uint32_t v = (gen() & 0xFFFFE000u) | (gen() % 4);
        if (i % 1000 == 0) v = 0xFFFFFFFFu;
        if (i % 1001 == 0) v = 0;
        // std::set reports true for a first insertion only, and Insert must agree on each value.
        EXPECT_EQ(h.Insert(v), ref.insert(v).second);
    }
    EXPECT_EQ(h.Count(), static_cast<int>(ref.size()));
    int chained = 0;
    for (int b = 0; b < h.BucketCount(); ++b) {
        for (const THash1Item* it = h.Chain(b); it; it = it->Next) {
            EXPECT_EQ(it->Value & 8191u, static_cast<std::uint32_t>(b));
            ++chained;
        }
        // State 1 is a value stored directly, with no chain item to walk over, so it is counted
        // here.
        if (h.State(b) == 1) ++chained;
    }
    EXPECT_EQ(chained, h.Count());
}

TEST(PxByteArray, GrowsAndShrinksInSteps) {
    TPxByteArray a;
    EXPECT_EQ(a.Capacity(), 8192);
    for (int i = 0; i < 8193; ++i) a.AddByte(static_cast<std::uint8_t>(i));
    EXPECT_EQ(a.Size(), 8193);
    // The 8193rd byte exceeds the initial 8192, and the new capacity is the needed size plus
    // another 8192, or 16385.
    EXPECT_EQ(a.Capacity(), 8193 + 8192);
    EXPECT_EQ(a.Data()[8192], static_cast<std::uint8_t>(8192));
    // An early byte, read after the growth, shows that the old content was carried over.
    EXPECT_EQ(a.Data()[100], 100);
    a.SetSize(8193 + 100);  // inside the capacity: no change
    EXPECT_EQ(a.Capacity(), 8193 + 8192);
    a.SetSize(0);
    EXPECT_EQ(a.Capacity(), 8192);
}

TEST(PxByteArray, AppendFromStreamKeepsWhatArrived) {
    const Bytes src = iota_bytes(300);
    TPxMemStream s(src.data(), static_cast<std::int64_t>(src.size()));
    TPxByteArray a;
    a.AddByte(0xEE);
    EXPECT_EQ(a.AppendFromStream(s, 255), 255);
    // Only 45 of the 300 bytes are left. The array grows by what arrived, not by what was asked,
    // which gives 1 + 255 + 45 = 301.
    EXPECT_EQ(a.AppendFromStream(s, 255), 45);
    ASSERT_EQ(a.Size(), 301);
    EXPECT_EQ(a.Data()[0], 0xEE);
    EXPECT_EQ(0, std::memcmp(a.Data() + 1, src.data(), src.size()));
}

TEST(PxList, ChangesAndRecords) {
    TPxRecordList l(4);
    EXPECT_EQ(l.Flags(), 0);
    for (std::uint32_t v : {10u, 20u, 30u}) l.AddRecord(&v);
    EXPECT_EQ(l.Count(), 3);
    EXPECT_EQ(l.Flags() & TPxList::kChanged, TPxList::kChanged);
    // Indexes outside 0 to Count() - 1 are ignored, so the count stays at 3.
    l.Delete(3);
    l.Delete(-1);
    EXPECT_EQ(l.Count(), 3);
    l.Delete(1);
    ASSERT_EQ(l.Count(), 2);
    std::uint32_t v = 0;
    // Records are raw bytes, so the value is copied out instead of read through a cast pointer.
    // After Delete(1) the record 30 has moved down to index 1.
    std::memcpy(&v, l.GetRecord(1), 4);
    EXPECT_EQ(v, 30u);
    l.SetCount(5);
    std::memcpy(&v, l.GetRecord(0), 4);
    EXPECT_EQ(v, 10u);

    TPxRecordList copy(1);
    copy.Assign(nullptr);
    EXPECT_EQ(copy.Count(), 0);
    copy.Assign(&l);
    EXPECT_EQ(copy.Count(), 5);
    // The copy was built for 1-byte records and takes over the source's record size; five records
    // of 4 bytes make the 20 compared below.
    EXPECT_EQ(copy.ItemSize(), 4);
    EXPECT_EQ(0, std::memcmp(copy.Data(), l.Data(), 20));
    copy.Clear();
    EXPECT_EQ(copy.Count(), 0);
    EXPECT_EQ(copy.Flags(), 0);
}

TEST(ByteBitHelpers, Tables) {
    const struct {
        std::uint32_t mask;
        int bits;
    } kMasks[] = {
        {0x00FF0000u, 8}, {0x0000F800u, 5}, {0xFFFFFFFFu, 32},
        {0, 0},           {0x80000000u, 1}, {0x0F0F0000u, 4},
    };
    for (const auto& c : kMasks) {
        SCOPED_TRACE(c.mask);
        EXPECT_EQ(CountMaskBits(c.mask), c.bits);
    }
    const struct {
        std::uint32_t n;
        int log;
    } kLogs[] = {
        {1, 0}, {2, 1},   {3, 2},   {4, 2},  {5, 3},
        {8, 3}, {256, 8}, {257, 9}, {0, -1}, {0x80000001u, 32},
    };
    for (const auto& c : kLogs) {
        SCOPED_TRACE(c.n);
        EXPECT_EQ(CeilLog2(c.n), c.log);
    }
    const struct {
        std::int64_t w;
        int bits, align;
        std::int64_t len;
    } kRows[] = {
        {3, 24, 32, 12}, {10, 1, 32, 4}, {9, 8, 16, 10},
        {1, 1, 8, 1},    {0, 24, 32, 0}, {3000000000LL, 24, 32, 9000000000LL},  // past 32 bits
        {5, 8, 0, 0},
    };
    for (const auto& c : kRows) {
        SCOPED_TRACE(c.w);
        EXPECT_EQ(CalcRowLength(c.w, c.bits, c.align), c.len);
    }
    EXPECT_EQ(PixelFormatBits(platform::pf15bit), 15);
    EXPECT_EQ(PixelFormatBits(platform::pfCustom), 0);
    // Five pixels take 15 bytes, padded to a multiple of four.
    EXPECT_EQ(TBitmapRowLength(5, platform::pf24bit), 16);
    EXPECT_EQ(TBitmapRowLength(5, platform::pfDevice), 0);

    EXPECT_EQ(ReverseByteBits(0x01), 0x80);
    // 10110001 read backwards is 10001101. The Reverse functions turn around bits, while the Swap
    // functions below turn around whole bytes.
    EXPECT_EQ(ReverseByteBits(0xB1), 0x8D);
    EXPECT_EQ(ReverseBits32(0x00000001u), 0x80000000u);
    EXPECT_EQ(ReverseBits32(0x12345678u), 0x1E6A2C48u);
    EXPECT_EQ(SwapWord(0x1234), 0x3412);
    EXPECT_EQ(SwapDWord(0x12345678u), 0x78563412u);
}

TEST(MathHelpers, PowerTable) {
    const long double inf = std::numeric_limits<long double>::infinity();
    const struct {
        long double base, exp, want;
    } kCases[] = {
        {0, 2, 0},       {2, 0.5L, std::sqrt(2.0L)},
        {-2, 3, -8},     {-2, -2, 0.25L},
        {0, 0, 1},       {5, 0, 1},
        {2, -3, 0.125L}, {0, -1, inf},
        {0, -0.5L, inf}, {-2, 4.0e9L, inf},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(static_cast<double>(c.base));
        SCOPED_TRACE(static_cast<double>(c.exp));
        // Infinity needs an exact comparison: the difference of two infinities is NaN, which
        // EXPECT_NEAR would reject.
        if (std::isinf(c.want)) {
            EXPECT_EQ(Power(c.base, c.exp), c.want);
        } else {
            EXPECT_NEAR(static_cast<double>(Power(c.base, c.exp)), static_cast<double>(c.want),
                        1e-12);
        }
    }
    // A negative base with a fractional exponent has no real result. NaN differs even from itself,
    // so isnan is the only usable check.
    EXPECT_TRUE(std::isnan(Power(-2, 0.5L)));
    EXPECT_EQ(IntPower(2, -2), 0.25L);
    // The smallest int has no positive counterpart, so negating the exponent as an int would
    // overflow.
    EXPECT_EQ(IntPower(1, std::numeric_limits<int>::min()), 1.0L);
    EXPECT_EQ(IntPower(0, -3), inf);
}

TEST(MathHelpers, ParseFloatAnySeparator) {
    const struct {
        const char* text;
        double def, want;
    } kCases[] = {
        {"1,5", 0, 1.5},     {"1.5", 0, 1.5}, {"abc", 7, 7}, {"", 7, 7},
        {"-2,25", 0, -2.25}, {"1,5,5", 3, 3}, {"2", 0, 2},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(ParseFloatAnySeparator(c.text, c.def), c.want);
    }
}

TEST(MathHelpers, BezierPoints) {
    TPoint one[1] = {};
    // With one point requested the curve is evaluated at its end only, so the control points have
    // no influence.
    CalcBezierPoints({0, 0}, {10, 50}, {90, -40}, {7, 9}, one, 1);
    EXPECT_EQ(one[0], (TPoint{7, 9}));
    // Control points spread evenly on a line give evenly spaced points, P0 excluded.
    TPoint pts[4] = {};
    CalcBezierPoints({0, 0}, {40, 4}, {80, 8}, {120, 12}, pts, 4);
    const TPoint want[4] = {{30, 3}, {60, 6}, {90, 9}, {120, 12}};
    for (int i = 0; i < 4; ++i) EXPECT_EQ(pts[i], want[i]) << i;
    EXPECT_EQ(ChooseInt(true, 'a', 'b'), 'a');
    EXPECT_EQ(ChooseInt(false, 1, 2), 2);
    EXPECT_EQ(ChooseDouble(false, 1.5, 2.5), 2.5);
}

std::string base64_of(const std::string& data, int line_length) {
    TPxMemStream s(data.data(), static_cast<std::int64_t>(data.size()));
    std::string text;
    WriteStreamBase64(s, text, line_length);
    return text;
}

TEST(WriteStreamBase64, GroupsPaddingAndLines) {
    const struct {
        const char* name;
        std::string data;
        int line;
        const char* want;
    } kCases[] = {
        {"empty", "", 76, ""},
        {"one byte", "f", 76, "Zg==\n"},
        {"two bytes", "fo", 76, "Zm8=\n"},
        {"rfc vector", "foobar", 76, "Zm9vYmFy\n"},
        {"nine bytes, line 8", "foobarbaz", 8, "Zm9vYmFy\nYmF6\n"},
        {"line ends exactly at the end", "foobar", 8, "Zm9vYmFy\n"},
        {"binary", std::string("\xff\xfe\x00", 3), 76, "//4A\n"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(base64_of(c.data, c.line), c.want);
    }
}

TEST(WriteStreamBase64, LongStreamFromItsPositionIntoAStream) {
    // Longer than one internal chunk, and starting mid-stream.
    std::string data(50001, '\0');
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 31);
    TPxMemStream s(data.data(), static_cast<std::int64_t>(data.size()));
    s.SetPosition(1);
    platform::TMemoryStream out;
    WriteStreamBase64(s, out, 76, "\r\n");
    const std::string text(static_cast<const char*>(out.Memory()),
                           static_cast<std::size_t>(out.Size()));
    // 50000 bytes are 16666 full groups and one padded group, 66668 characters. A 76-character
    // line holds 57 bytes, so there are 878 lines with two characters of line end each, 68424 in
    // all.
    EXPECT_EQ(text.size(), 50000 / 3 * 4 + 4 + (50000 / 57 + 1) * 2);
    EXPECT_EQ(text.substr(0, 78).find("\r\n"), 76u);
    EXPECT_EQ(text.substr(text.size() - 3), "=\r\n");  // two bytes in the last group
    EXPECT_NE(text[text.size() - 4], '=');
}

TEST(PxMemStream, ReadsButNeverWrites) {
    const Bytes src = iota_bytes(16);
    TPxMemStream s(src.data(), 16);
    std::uint8_t buf[32] = {};
    EXPECT_EQ(s.Read(buf, 10), 10);
    EXPECT_EQ(s.Write(buf, 4), 0);
    s.SetSize(2);
    EXPECT_EQ(s.Size(), 16);
    // Neither the refused write nor SetSize moved the position or cut the data, so the six bytes
    // from 10 on still arrive.
    EXPECT_EQ(s.Read(buf, 32), 6);
    EXPECT_EQ(0, std::memcmp(buf, src.data() + 10, 6));
}

TEST(PxBufferedReadStream, ReadsSeeksAndEnds) {
    const Bytes src = iota_bytes(1000);
    platform::TMemoryStream m;
    m.WriteBuffer(src.data(), 1000);
    m.SetPosition(3);
    // Reading begins at the source's current position, 3, not at its start. The 64-byte buffer is
    // no multiple of the 7-byte reads, so some reads straddle a refill.
    TPxBufferedReadStream b(m, 64);
    EXPECT_EQ(b.Position(), 3);
    // Small reads across buffer boundaries return the source's bytes in order.
    Bytes got;
    std::uint8_t chunk[7];
    for (std::int64_t n; (n = b.Read(chunk, 7)) > 0;) got.insert(got.end(), chunk, chunk + n);
    EXPECT_EQ(got, Bytes(src.begin() + 3, src.end()));

    EXPECT_EQ(b.Seek(-5, platform::soEnd), 995);
    std::uint8_t ten[10];
    EXPECT_EQ(b.Read(ten, 10), 5);
    EXPECT_EQ(0, std::memcmp(ten, src.data() + 995, 5));
    EXPECT_EQ(b.Seek(0, platform::soEnd), 1000);
    EXPECT_EQ(b.Seek(-50, platform::soBeginning), 0);  // never before the start
    EXPECT_EQ(b.Read(ten, 1), 1);
    EXPECT_EQ(ten[0], src[0]);
    // Seeking past the end is allowed and reported as asked; the read after it returns 0 bytes.
    EXPECT_EQ(b.Seek(2000, platform::soBeginning), 2000);
    EXPECT_EQ(b.Read(ten, 1), 0);

    b.Seek(100, platform::soBeginning);
    std::uint8_t big[200];
    EXPECT_EQ(b.Read(big, 200), 200);
    // A read larger than the 64-byte buffer enlarges it to the requested 200.
    EXPECT_EQ(b.BufferSize(), 200);
    EXPECT_EQ(0, std::memcmp(big, src.data() + 100, 200));
    // A huge count on a small source does not allocate the count.
    std::uint8_t rest[1000];
    b.Seek(900, platform::soBeginning);
    EXPECT_EQ(b.Read(rest, std::int64_t{1} << 40), 100);
    EXPECT_LE(b.BufferSize(), 200);

    // Caught by hand because the message text is checked too. FAIL covers the case that Write
    // returns normally.
    try {
        b.Write(big, 1);
        FAIL() << "no exception";
    } catch (const std::exception& e) {
        EXPECT_STREQ(e.what(), "TPxBufferedReadStream cannot write!");
    }
}

// Accepts at most `room` bytes in all.
class TFullStream : public platform::TMemoryStream {
public:
    explicit TFullStream(std::int64_t room) : m_room(room) {}
    std::int64_t Write(const void* buffer, std::int64_t count) override {
        // Once the room is used up this becomes 0, so later writes store nothing and report 0
        // instead of throwing.
        const std::int64_t n = std::min(count, m_room);
        m_room -= n;
        return TMemoryStream::Write(buffer, n);
    }

private:
    std::int64_t m_room;
};

TEST(WriteStreamChecked, ShortWriteSetsAbortAndItStays) {
    TFullStream s(10);
    const Bytes data = iota_bytes(8);
    bool aborting = false;
    EXPECT_EQ(WriteStreamChecked(s, aborting, data.data(), 8), 8);
    EXPECT_FALSE(aborting);
    // Eight of the ten bytes are gone, so two are accepted. The shortfall against the requested
    // count is what sets the flag.
    EXPECT_EQ(WriteStreamChecked(s, aborting, data.data(), 8), 2);
    EXPECT_TRUE(aborting);
    // A zero-length write is complete by definition, yet it must not reset a flag that an earlier
    // failure has set.
    EXPECT_EQ(WriteStreamChecked(s, aborting, data.data(), 0), 0);
    EXPECT_TRUE(aborting);
}

TEST(FolderHelpers, CreateDirectoryPath) {
    const testkit::TempFolder folder("dirs");
    const std::string root = folder.path().string();
    ASSERT_FALSE(root.empty());
    EXPECT_THROW(CreateDirectoryPath(""), std::runtime_error);
    // Creates all missing levels in one call and accepts a trailing slash.
    CreateDirectoryPath(root + "/a/b/c/");
    EXPECT_TRUE(IsDirectory(root + "/a/b/c"));
    CreateDirectoryPath(root + "/a/b/c");  // existing: nothing happens
    // Saving an empty stream gives a plain file, which then blocks the path below it.
    // CreateDirectoryPath reports nothing in that case, so callers have to check with IsDirectory.
    platform::TMemoryStream().SaveToFile(root + "/file");
    EXPECT_FALSE(IsDirectory(root + "/file"));
    CreateDirectoryPath(root + "/file/sub");  // silent failure
    EXPECT_FALSE(IsDirectory(root + "/file/sub"));
    EXPECT_FALSE(IsDirectory(root + "/missing"));
}

}  // namespace
}  // namespace trovane

namespace trovane {
namespace {

// The poll hook runs on the thread that installed it, never inside itself, and a failing
// hook does not reach the operation that polled it.
TEST(OperationsPoll, HookRunsOnceAtATimeAndItsFailureStaysInside) {
    // Atomic because the second thread reads it while the hook changes it. It also ends both
    // loops, so the test would hang if the hook never ran.
    std::atomic<int> calls{0};
    std::atomic<bool> other_thread_ran_it{false};
    const std::thread::id mine = std::this_thread::get_id();
    SetOperationsPollHook([&] {
        ++calls;
        if (std::this_thread::get_id() != mine) other_thread_ran_it = true;
        // A nested run would raise calls to 2 and fail the count below.
        OperationsAborted();  // inside the hook: not run again
        throw std::runtime_error("hook failed");
    });
    // Both threads poll until the hook is due (100 ms after it was installed) and has run.
    std::thread other([&] {
        while (calls == 0) OperationsAborted();
    });
    EXPECT_NO_THROW({
        while (calls == 0) OperationsAborted();
    });
    // Joined before the hook is removed. The hook holds references to this test's locals, so it
    // must be gone before the test returns.
    other.join();
    SetOperationsPollHook({});
    EXPECT_EQ(calls, 1);
    EXPECT_FALSE(other_thread_ran_it);
    // With no hook installed, and after one that threw, the poll reports no abort: the hook's
    // failure is not taken for a cancel request.
    EXPECT_FALSE(OperationsAborted());
}

}  // namespace
}  // namespace trovane
