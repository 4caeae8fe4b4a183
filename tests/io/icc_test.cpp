/*
 * Checks colour profile objects and the row converter against expected states and bytes. The
 * profiles come from lcms2, serialised at run time, or from a JPEG test file, and are followed
 * through loading, copying, transforming and clearing. One test swaps the lcms2 error handler to
 * count errors and then puts the default back. The converter cases need no profile.
 */
#include "io/icc.h"
#include "io/load_adjust.h"

#include <gtest/gtest.h>
#include <lcms2.h>

#include <string>
#include <vector>

#include "io/io_params.h"
#include "io/lib/jpeg_codec.h"
#include "platform/stream.h"
#include "tests/common/test_kit.h"

using namespace trovane;

namespace {
// The first save, with a null buffer, only stores the needed size in n; the second fills a vector
// of that size.
std::vector<std::uint8_t> srgb_profile_bytes() {
    cmsHPROFILE p = cmsCreate_sRGBProfile();
    cmsUInt32Number n = 0;
    cmsSaveProfileToMem(p, nullptr, &n);
    std::vector<std::uint8_t> bytes(n);
    cmsSaveProfileToMem(p, bytes.data(), &n);
    cmsCloseProfile(p);
    return bytes;
}
}  // namespace

TEST(Icc, LoadAssignClear) {
    const auto bytes = srgb_profile_bytes();
    TPxICC icc;
    EXPECT_FALSE(icc.IsValid());
    icc.LoadFromMemory(bytes.data(), static_cast<std::int32_t>(bytes.size()));
    EXPECT_TRUE(icc.IsValid());
    EXPECT_EQ(icc.ProfileSize(), static_cast<std::int32_t>(bytes.size()));

    TPxICC copy;
    copy.Assign(icc);
    EXPECT_TRUE(copy.IsValid());
    EXPECT_EQ(copy.ProfileSize(), icc.ProfileSize());

    TPxICC empty;
    // Assigning an empty object must drop the profile already held.
    copy.Assign(empty);
    EXPECT_FALSE(copy.IsValid());
    EXPECT_EQ(copy.ProfileSize(), 0);

    // Bytes the library refuses are kept, but no profile is open.
    const std::uint8_t junk[200] = {1, 2, 3};
    icc.LoadFromMemory(junk, sizeof junk);
    EXPECT_FALSE(icc.IsValid());
    EXPECT_EQ(icc.ProfileSize(), 200);
}

TEST(Icc, TransformThenClear) {
    const auto bytes = srgb_profile_bytes();
    TPxICC source, srgb;
    source.LoadFromMemory(bytes.data(), static_cast<std::int32_t>(bytes.size()));
    srgb.LoadSRGB();
    ASSERT_TRUE(srgb.IsValid());
    std::uint8_t row[6] = {10, 20, 200, 0, 128, 255};  // blue, green, red
    std::uint8_t out[6] = {};
    ASSERT_TRUE(source.Transform(srgb, pxrfBgr, pxrfBgr, row, out, 2));
    EXPECT_TRUE(source.TransformApplied());
    // sRGB to sRGB keeps the colours (within the 16-bit round trip).
    const std::uint8_t want[6] = {10, 20, 200, 0, 128, 255};
    for (int i = 0; i < 6; ++i) EXPECT_NEAR(out[i], want[i], 1) << i;
    // A CMYK source does not fit an RGB profile: no transform.
    EXPECT_FALSE(source.Transform(srgb, pxrfCmyk, pxrfBgr, row, out, 1));
    source.Clear();
    EXPECT_FALSE(source.TransformApplied());
    EXPECT_FALSE(source.IsValid());
}

TEST(Icc, RefusedProfileIsNotParsedForEveryRow) {
    // The embedded profile's A2B0 colour table runs past its end: the library reads up to the
    // end, logs the corrupted tag and makes no transform.
    platform::TMemoryStream stream;
    stream.LoadFromFile(std::string(TROVANE_TEST_DATA) + "/jpeg/icc-lut-past-end.jpg");
    TIOParamsVals params;
    ReadJPEGICCProfile(stream, params);
    ASSERT_TRUE(params.HasSourceProfile() && params.GetSourceProfile().IsValid());

    // Static because a capturing lambda cannot become the plain function pointer lcms2 takes. It
    // is reset since its value survives a repeated run in one process.
    static int errors;
    errors = 0;
    cmsSetLogErrorHandler([](cmsContext, cmsUInt32Number, const char*) { ++errors; });
    TPxICC srgb;
    srgb.LoadSRGB();
    std::uint8_t row[12] = {}, out[12] = {};
    EXPECT_FALSE(params.GetSourceProfile().Transform(srgb, pxrfBgr, pxrfBgr, row, out, 4));
    const int first = errors;
    // This call must fail without logging anything new, which shows that the first failure is
    // remembered and the table is not read again.
    EXPECT_FALSE(params.GetSourceProfile().Transform(srgb, pxrfBgr, pxrfBgr, row, out, 4));
    cmsSetLogErrorHandler(nullptr);
    // Without this check, two counts of 0 would also compare equal.
    EXPECT_GT(first, 0);
    EXPECT_EQ(errors, first);
}

TEST(RowConverter, FormatPairs) {
    using B = testkit::Bytes;
    // One pixel per case. CMYK is inverted, 255 meaning no ink: {128, 255, 255, 128} gives red 128
    // * 128 / 255 = 64, and green and blue 255 * 128 / 255 = 128. The other way, the largest
    // channel, red 100, becomes K, and green gives 50 * 255 / 100 = 127, rounded down.
    const struct {
        const char* name;
        TPxRowFormat from, to;
        B source;
        B want;
    } kCases[] = {
        {"rgb to bgr", pxrfRgb, pxrfBgr, {1, 2, 3}, {3, 2, 1}},
        {"bgr copied", pxrfBgr, pxrfBgr, {1, 2, 3}, {1, 2, 3}},
        // Words 0x1234, 0x5678, 0x9ABC little-endian: the high bytes.
        {"rgb48", pxrfRgb48, pxrfBgr, {0x34, 0x12, 0x78, 0x56, 0xBC, 0x9A}, {154, 86, 18}},
        {"rgb48 swapped",
         pxrfRgb48Swapped,
         pxrfBgr,
         {0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC},
         {154, 86, 18}},
        {"cmyk to bgr", pxrfCmyk, pxrfBgr, {128, 255, 255, 128}, {128, 128, 64}},
        {"bgr to cmyk", pxrfBgr, pxrfCmyk, {0, 50, 100}, {255, 127, 0, 100}},
        {"bgr to grey", pxrfBgr, pxrfGray8, {100, 100, 100}, {100}},
        {"unknown pair untouched", pxrfGray8, pxrfCmyk, {9}, {0xEE, 0xEE, 0xEE, 0xEE}},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        // The 0xEE fill reveals whether anything was written: the unknown pair must leave its four
        // bytes as they were.
        B out(c.want.size(), 0xEE);
        PixelConversionHook(c.source.data(), c.from, out.data(), c.to, 1, nullptr);
        EXPECT_EQ(out, c.want);
    }
}
