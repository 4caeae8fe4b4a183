/*
 * Exercises the JPEG marker list and the IPTC record list by building byte buffers by hand and
 * comparing results down to single offsets. Records go through a save to bytes and a load back, in
 * two layouts: wrapped in a Photoshop resource header, or as a bare run of datasets. The last test
 * joins both lists, loading records from an APP13 segment, editing them and writing them back into
 * it. A Changed flag on the record list runs through the tests: loading records clears it, adding
 * or assigning them raises it.
 */
#include "io/jpeg_markers.h"
#include "io/io_params.h"

#include "common/test_kit.h"
#include "platform/byte_order.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

using namespace trovane;

namespace {
using testkit::Bytes;

// Starts len at -1, which no buffer size can equal, so a save that leaves the length unset fails
// here even when the list is empty and the right answer is 0.
Bytes save(const TPxIPTCInfoList& list, bool with_header) {
    Bytes buf;
    std::int32_t len = -1;
    list.SaveToStandardBuffer(buf, len, with_header);
    EXPECT_EQ(len, static_cast<std::int32_t>(buf.size()));
    return buf;
}

// Does no bounds check: b has to hold at least at + 4 bytes.
std::uint32_t be32_at(const Bytes& b, std::size_t at) { return be32(b.data() + at); }
}  // namespace

TEST(MarkerList, AddSetDeleteAssign) {
    TPxMarkerList list;
    EXPECT_EQ(list.IndexOf(kJpegAPP13), -1);
    const std::string a = "abc", b = "Exif\0\0xyz";
    list.AddMarker(kJpegCOM, a.data(), 3);
    list.AddMarker(kJpegAPP1, "http://ns.adobe.com/xap/1.0/", 28);
    // The length is passed explicitly because the data holds zero bytes; strlen would stop at 4
    // and lose the rest of the signature.
    list.AddMarker(kJpegAPP1, "Exif\0\0MM", 8);
    EXPECT_EQ(list.GetCount(), 3);
    EXPECT_EQ(list.IndexOf(kJpegAPP1), 1);
    EXPECT_EQ(list.IndexOfExif(), 2);  // the XMP segment is not EXIF
    EXPECT_EQ(list.GetSize(0), 3);
    EXPECT_EQ(std::memcmp(list.GetData(0), "abc", 3), 0);

    // Replacing a marker by its own bytes must not read freed memory.
    list.SetMarker(0, kJpegAPP2, list.GetData(0) + 1, 2);
    EXPECT_EQ(list.GetKind(0), kJpegAPP2);
    EXPECT_EQ(std::memcmp(list.GetData(0), "bc", 2), 0);

    TPxMarkerList copy;
    copy.AddMarker(kJpegCOM, "old", 3);
    // Assign replaces what the target held: the count below is 3, not 4, so "old" is gone. The
    // null call after it leaves those three markers in place.
    copy.Assign(&list);
    copy.Assign(nullptr);
    ASSERT_EQ(copy.GetCount(), 3);
    EXPECT_EQ(copy.GetKind(2), kJpegAPP1);
    list.DeleteMarker(1);
    EXPECT_EQ(list.GetCount(), 2);
    EXPECT_EQ(list.IndexOfExif(), 1);
    list.Clear();
    EXPECT_EQ(list.GetCount(), 0);
    // The copy owns its markers, so clearing the source does not touch it.
    EXPECT_EQ(copy.GetCount(), 3);
}

TEST(IptcList, SaveLayouts) {
    TPxIPTCInfoList list;
    EXPECT_TRUE(save(list, true).empty());

    list.AddItem(2, 120, "abc", 3);
    const Bytes with = save(list, true);
    // 14 bytes of signature, 4 of 8BIM, 2 of resource id, 2 of empty name and 4 of size make 26;
    // the record adds a 5-byte head and 3 bytes of data.
    ASSERT_EQ(with.size(), 34u);
    EXPECT_EQ(std::memcmp(with.data(), "Photoshop 3.0\0008BIM\x04\x04\0\0", 22), 0);
    EXPECT_EQ(be32_at(with, 22), 8u);
    EXPECT_EQ(Bytes(with.begin() + 26, with.end()), (Bytes{0x1C, 2, 120, 0, 3, 'a', 'b', 'c'}));

    const Bytes without = save(list, false);
    // The bare form puts a 7-byte version dataset first. With the 8-byte record that makes 15, and
    // one zero byte pads it to 16.
    EXPECT_EQ(without, (Bytes{0x1C, 2, 0, 0, 2, 0, 2, 0x1C, 2, 120, 0, 3, 'a', 'b', 'c', 0}));

    // The record-version dataset of the list is not written twice.
    TPxIPTCInfoList version_only;
    version_only.AddItem(2, 0, "\0\2", 2);
    const Bytes header_only = save(version_only, true);
    ASSERT_EQ(header_only.size(), 26u);
    // The header form drops the version dataset altogether, leaving a resource of size 0; the bare
    // form has its 7 bytes plus one of padding.
    EXPECT_EQ(be32_at(header_only, 22), 0u);
    EXPECT_EQ(save(version_only, false).size(), 8u);
}

TEST(IptcList, RoundTripLongRecord) {
    TPxIPTCInfoList list;
    Bytes big(40000);
    // The pattern contains 0x1C (i = 4 gives 28), so a loader that searched for tag markers
    // instead of skipping by size would find false records inside the data.
    for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<std::uint8_t>(i * 7);
    list.AddItem(2, 25, "key", 3);
    list.AddItem(2, 202, big.data(), static_cast<std::int32_t>(big.size()));
    const Bytes buf = save(list, true);
    // The second record starts at 26 + 8 = 34, so its size field is at 37. 40000 does not fit in
    // 15 bits: 0x8004 announces a 4-byte size, and 0x00009C40 follows. The record therefore takes
    // 9 + 40000 bytes.
    EXPECT_EQ(Bytes(buf.begin() + 37, buf.begin() + 43),
              (Bytes{0x80, 0x04, 0x00, 0x00, 0x9C, 0x40}));
    EXPECT_EQ(be32_at(buf, 22), 8u + 40009u);

    for (bool with_header : {true, false}) {
        const Bytes b = save(list, with_header);
        TPxIPTCInfoList back;
        back.LoadFromStandardBuffer(b.data(), static_cast<std::int32_t>(b.size()));
        EXPECT_FALSE(back.Changed);
        const int first = with_header ? 0 : 1;  // the TIFF form starts with the version dataset
        ASSERT_EQ(back.GetCount(), first + 2);
        EXPECT_EQ(back.GetDataSet(first), 25);
        EXPECT_EQ(back.GetRecordNumber(first + 1), 2);
        ASSERT_EQ(back.GetSize(first + 1), 40000);
        EXPECT_EQ(std::memcmp(back.GetData(first + 1), big.data(), big.size()), 0);
    }
}

TEST(IptcList, LoadStopsQuietly) {
    const struct {
        const char* name;
        Bytes buffer;
        int records;
    } kCases[] = {
        {"tag marker with too few bytes after it", {0x1C, 2, 5, 0}, 0},
        {"data past the end", {0x1C, 2, 5, 0, 9, 'a', 'b'}, 0},
        {"extended size past the end", {0x1C, 2, 5, 0x80, 0x04, 0x7F, 0xFF, 0xFF, 0xFF, 'x'}, 0},
        // -2^31 has no positive 32-bit absolute value; it must not wrap into a small size.
        {"extended size of -2^31", {0x1C, 2, 5, 0x80, 0x04, 0x80, 0x00, 0x00, 0x00, 'x'}, 0},
        {"good record, then junk", {9, 9, 0x1C, 2, 5, 0, 1, 'a', 0x33, 0x1C, 2, 6, 0, 0}, 1},
    };
    // Leading junk is skipped, but junk after a record ends the load: in the last case the dataset
    // 2:6 behind 0x33 would otherwise count as a second record.
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        TPxIPTCInfoList list;
        list.LoadFromStandardBuffer(c.buffer.data(), static_cast<std::int32_t>(c.buffer.size()));
        EXPECT_EQ(list.GetCount(), c.records);
        EXPECT_FALSE(list.Changed);
    }
    TPxIPTCInfoList empty;
    empty.LoadFromStandardBuffer(nullptr, 0);
    EXPECT_EQ(empty.GetCount(), 0);
    // An empty load leaves the flag raised, unlike the non-empty buffers above, which clear it
    // even when they yield no record.
    EXPECT_TRUE(empty.Changed);
}

// Photoshop segments hold several resource blocks; the IPTC datasets are in resource 0x0404 only,
// and a 0x1C byte elsewhere (here in the size of a preceding resource) is no dataset.
TEST(IptcList, LoadWalksPhotoshopResources) {
    Bytes seg = {'P', 'h', 'o', 't', 'o', 's', 'h', 'o', 'p', ' ', '3', '.', '0', 0};
    const Bytes other = {'8', 'B', 'I', 'M', 0x03, 0xED, 0, 0, 0, 0, 0, 0x1C};
    seg.insert(seg.end(), other.begin(), other.end());
    // The count matches the size 0x0000001C declared in the resource before it, so the next 8BIM
    // begins exactly where the walk lands.
    seg.insert(seg.end(), 0x1C, 0x1C);  // 28 bytes of resource data, full of tag markers
    // The name here is not empty: a length byte of 3 and "abc" fill 4 bytes, so the size field
    // sits two bytes further on than with an empty name.
    const Bytes iptc = {'8', 'B', 'I', 'M',  0x04, 0x04, 3, 'a', 'b', 'c', 0,
                        0,   0,   8,   0x1C, 2,    120,  0, 3,   'x', 'y', 'z'};
    seg.insert(seg.end(), iptc.begin(), iptc.end());
    TPxIPTCInfoList list;
    list.LoadFromStandardBuffer(seg.data(), static_cast<std::int32_t>(seg.size()));
    ASSERT_EQ(list.GetCount(), 1);
    EXPECT_EQ(list.GetDataSet(0), 120);
    EXPECT_EQ(std::memcmp(list.GetData(0), "xyz", 3), 0);
}

TEST(IptcList, ChangedFlag) {
    TPxIPTCInfoList list;
    EXPECT_FALSE(list.Changed);
    list.AddItem(2, 5, "t", 1);
    EXPECT_TRUE(list.Changed);
    list.Changed = false;
    TPxIPTCInfoList copy;
    copy.Assign(&list);
    // Assign raises the flag in the target although the source's flag was just cleared; the flag
    // is not copied.
    EXPECT_TRUE(copy.Changed);
    EXPECT_EQ(copy.GetCount(), 1);
    copy.Assign(nullptr);
    EXPECT_EQ(copy.GetCount(), 1);
}

// Changing the records rewrites only the IPTC resource of a Photoshop segment: the resources
// around it (a copyright flag, a digest) stay, in their order.
TEST(IptcList, StoreKeepsThePhotoshopResourcesAroundTheRecords) {
    Bytes seg = {'P', 'h', 'o', 't', 'o', 's', 'h', 'o', 'p', ' ', '3', '.', '0', 0};
    const Bytes flag = {'8', 'B', 'I', 'M', 0x04, 0x0A, 0, 0, 0, 0, 0, 1, 1, 0};
    const Bytes iptc = {'8', 'B', 'I',  'M', 0x04, 0x04, 0, 0,   0,   0,
                        0,   8,   0x1C, 2,   120,  0,    3, 'x', 'y', 'z'};
    const Bytes digest = {'8', 'B', 'I', 'M', 0x04, 0x25, 0, 0, 0, 0, 0, 4, 9, 8, 7, 6};
    for (const Bytes* b : {&flag, &iptc, &digest}) seg.insert(seg.end(), b->begin(), b->end());
    TIOParamsVals p;
    p.JpegMarkers.AddMarker(kJpegAPP13, seg.data(), static_cast<std::uint16_t>(seg.size()));
    p.IptcRecords.LoadFromStandardBuffer(seg.data(), static_cast<std::int32_t>(seg.size()));
    // Loading left the flag clear; this edit raises it before the store.
    p.IptcRecords.AddItem(2, 25, "kw", 2);
    StoreJpegIptcMarker(p);
    ASSERT_EQ(p.JpegMarkers.GetCount(), 1);
    const std::uint8_t* d = p.JpegMarkers.GetData(0);
    const Bytes out(d, d + p.JpegMarkers.GetSize(0));
    Bytes want(seg.begin(), seg.begin() + 14);
    want.insert(want.end(), flag.begin(), flag.end());
    // The resource size is 15, 8 bytes for the old record and 7 for the new one. The final zero is
    // padding to an even length and is not counted in that size.
    const Bytes records = {'8', 'B', 'I', 'M', 0x04, 0x04, 0,    0, 0,  0, 0, 15,  0x1C, 2,
                           120, 0,   3,   'x', 'y',  'z',  0x1C, 2, 25, 0, 2, 'k', 'w',  0};
    want.insert(want.end(), records.begin(), records.end());
    want.insert(want.end(), digest.begin(), digest.end());
    EXPECT_EQ(out, want);

    // No records left: the other resources stay without an IPTC block.
    p.IptcRecords.Clear();
    // Set by hand, so the store below does not depend on what Clear does to the flag.
    p.IptcRecords.Changed = true;
    StoreJpegIptcMarker(p);
    ASSERT_EQ(p.JpegMarkers.GetCount(), 1);
    // 14 + 14 + 16 = 44 bytes: signature, flag and digest, with no empty 0x0404 block left between
    // them.
    EXPECT_EQ(p.JpegMarkers.GetSize(0), static_cast<int>(14 + flag.size() + digest.size()));
}
