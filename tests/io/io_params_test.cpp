/*
 * Pins down how the parameter block of the imaging reader and writer is filled, reset and copied.
 * Apart from the check of fresh objects, a test fills a TIOParamsVals by hand, calls the operation
 * under test and checks both what must change and what must survive. The operations differ in
 * reach: SetDefaults returns to the starting state, ClearReadInfo drops what a read left but keeps
 * numbers and options, CopyFrom takes over nearly a whole block, and CopySaveOptions takes writing
 * options alone. Blocks stand alone or belong to a TImagingIO, which matters for the resolution
 * defaults.
 */
#include "io/io_params.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "io/annotations.h"
#include "io/imaging_io.h"
#include "io/lzw_hooks.h"
#include "picture/bitmap.h"

namespace trovane {
namespace {

// The same type starts differently by where it lives: reached through a TImagingIO it reports 300
// dpi, while the loose object at the end has 0 for dpi and size.
TEST(IOParams, NewObjectDefaults) {
    TImagingIO io;
    const TIOParamsVals& p = io.Params();
    EXPECT_EQ(p.XDpi, 300);
    EXPECT_EQ(p.YDpi, 300);
    // The EXIF block is cleared after the DPI and the orientation are set.
    EXPECT_EQ(p.ExifXResolution, 0.0);
    EXPECT_EQ(p.TiffOrientation, 1);
    EXPECT_EQ(p.ExifOrientation, 0);
    EXPECT_EQ(p.IcoSizes[0].Width, 64);
    EXPECT_EQ(p.IcoSizes[0].Height, 64);
    EXPECT_EQ(p.IcoBitCounts[0], 8);
    // The second slot has width 0 and IcoSizeCount() answers 1, so an unused slot must not be
    // counted as a size.
    EXPECT_EQ(p.IcoSizes[1].Width, 0);
    EXPECT_EQ(p.IcoSizeCount(), 1);
    EXPECT_EQ(p.GifVersion, "GIF89a");
    EXPECT_EQ(p.PsTitle, "No Title");
    EXPECT_EQ(p.JpegQuality, 80);
    EXPECT_TRUE(p.PcxCompressed);
    // The extra parentheses keep the commas inside the braces from being taken as macro argument
    // separators.
    EXPECT_EQ(p.IcoBackgroundColor, (TRGB{255, 255, 255}));

    TIOParamsVals loose;
    EXPECT_EQ(loose.XDpi, 0);
    EXPECT_EQ(loose.YDpi, 0);
    EXPECT_EQ(loose.Width, 0);
    EXPECT_EQ(loose.Height, 0);
}

TEST(IOParams, SetDefaultsResetsWhatAReadLeft) {
    TIOParamsVals p;
    p.CurHotSpotX = 5;
    p.CurHotSpotY = 7;
    // Sets several per-format indexes at once; the GIF and the current index stand for the group
    // in the checks below.
    p.SetFrameIndex(4);
    p.Palette.assign(2, TRGB{1, 2, 3});
    p.PaletteCount = 2;
    p.JpegMarkers.AddMarker(kJpegCOM, "hi", 2);
    // The result is dropped. The call is made for its effect on the block, so that
    // HasSourceProfile() has something to lose in the reset.
    p.GetSourceProfile();
    p.NativePixelFormat = true;
    p.SetDefaults();
    EXPECT_EQ(p.CurHotSpotX, 0);
    EXPECT_EQ(p.CurHotSpotY, 0);
    EXPECT_EQ(p.GifImageIndex, 0);
    EXPECT_EQ(p.CurImageIndex, 0);
    EXPECT_TRUE(p.Palette.empty());
    EXPECT_EQ(p.PaletteCount, 0);
    EXPECT_EQ(p.JpegMarkers.GetCount(), 0);
    EXPECT_FALSE(p.HasSourceProfile());
    EXPECT_FALSE(p.NativePixelFormat);
}

// The hook is a global that a block copies when it is built and again in SetDefaults. Changing the
// global afterwards therefore needs a SetDefaults before an existing block follows it.
TEST(IOParams, SetDefaultsCopiesLzwHooks) {
    const auto saved = TiffLzwEncodeHook;
    TiffLzwEncodeHook = [](const std::uint8_t*, std::int64_t, platform::TStream&,
                           TiffLzwEncoderState*&) {};
    TIOParamsVals p;
    EXPECT_EQ(p.TiffLzwEncoder, TiffLzwEncodeHook);
    // Putting the old hook back serves twice: it is the second value for SetDefaults to pick up,
    // and it keeps the test's empty encoder from leaking into later tests.
    TiffLzwEncodeHook = saved;
    p.SetDefaults();
    EXPECT_EQ(p.TiffLzwEncoder, saved);
}

TEST(IOParams, DpiSetters) {
    TIOParamsVals p;
    p.SetXDpi(96);
    EXPECT_EQ(p.XDpi, 96);
    EXPECT_EQ(p.ExifXResolution, 96.0);
    // Conversion drops the fraction towards zero instead of rounding: 299.9 gives 299, and -7.8
    // gives -7 rather than -8.
    p.SetXDpiFromDouble(299.9);
    EXPECT_EQ(p.XDpi, 299);
    p.SetYDpiFromDouble(-7.8);
    EXPECT_EQ(p.YDpi, -7);
    // A hostile resolution stays inside 32 bits.
    p.SetYDpiFromDouble(1e30);
    EXPECT_EQ(p.YDpi, std::numeric_limits<std::int32_t>::max());
    // NaN compares false with both bounds of a range check, so clamping alone does not settle it;
    // the expected answer is 0.
    p.SetXDpiFromDouble(std::nan(""));
    EXPECT_EQ(p.XDpi, 0);
}

TEST(IOParams, FrameSetters) {
    TIOParamsVals p;
    p.SetFrameIndex(3);
    EXPECT_EQ(p.TiffImageIndex, 3);
    EXPECT_EQ(p.DcxImageIndex, 3);
    EXPECT_EQ(p.GifImageIndex, 3);
    EXPECT_EQ(p.IcoImageIndex, 3);
    EXPECT_EQ(p.CurImageIndex, 3);
    p.SetFrameCount(9);
    EXPECT_EQ(p.TiffImageCount, 9);
    EXPECT_EQ(p.AviFrameCount, 9);
    EXPECT_EQ(p.GifImageCount, 9);
    p.SetLoadEmbeddedThumbnail(true);
    EXPECT_TRUE(p.JpegLoadEmbeddedThumbnail);
    EXPECT_TRUE(p.RawLoadEmbeddedThumbnail);
    p.SetOrientation(6);
    EXPECT_EQ(p.TiffOrientation, 6);
    EXPECT_EQ(p.ExifOrientation, 6);
}

TEST(IOParams, ClearReadInfoKeepsNumbersAndOptions) {
    TIOParamsVals p;
    p.JpegQuality = 55;
    p.TiffCompression = pxtcLzw;
    p.SetFrameIndex(2);
    p.GifImageCount = 4;
    p.GifComments = {"a"};
    p.PnmComments = {"b"};
    p.PngTextKeys = {"k"};
    p.PngTextValues = {"v"};
    p.TiffPageName = "page";
    p.TgaAuthor = "me";
    p.JpegMarkers.AddMarker(kJpegCOM, "hi", 2);
    // The last argument is the length of the text in bytes, 7 for "caption", as it is 2 for "hi"
    // in the marker call.
    p.IptcRecords.AddItem(2, 120, "caption", 7);
    p.ExifPresent = true;
    p.ExifMake = "Camera";
    p.ExifThumbnail = std::make_unique<TPxBitmap>();
    p.GetSourceProfile();
    p.GetImagingAnnotations();

    p.ClearReadInfo();
    EXPECT_EQ(p.JpegQuality, 55);
    EXPECT_EQ(p.TiffCompression, pxtcLzw);
    EXPECT_EQ(p.TiffImageIndex, 2);
    EXPECT_EQ(p.GifImageCount, 4);
    EXPECT_TRUE(p.GifComments.empty());
    EXPECT_TRUE(p.PnmComments.empty());
    EXPECT_TRUE(p.PngTextKeys.empty());
    EXPECT_TRUE(p.PngTextValues.empty());
    EXPECT_EQ(p.TiffPageName, "");
    EXPECT_EQ(p.TgaAuthor, "");
    EXPECT_EQ(p.JpegMarkers.GetCount(), 0);
    EXPECT_EQ(p.IptcRecords.GetCount(), 0);
    EXPECT_FALSE(p.ExifPresent);
    EXPECT_EQ(p.ExifMake, "");
    EXPECT_EQ(p.ExifThumbnail, nullptr);
    EXPECT_FALSE(p.HasSourceProfile());
    EXPECT_FALSE(p.HasImagingAnnotations());
}

TEST(IOParams, CopyFrom) {
    TIOParamsVals src;
    // The two indexes disagree on purpose. All five indexes of the copy must end at 0, so the 2
    // held here must not travel across.
    src.TiffImageIndex = 2;
    src.CurImageIndex = 0;
    src.SetXDpi(150);
    // Must follow SetXDpi, which also writes this field. With 150 in one and 72 in the other, a
    // copy that went through the setter would show up as 150.
    src.ExifXResolution = 72.0;
    src.JpegQuality = 42;
    src.GifComments = {"one", "two"};
    src.Palette = {TRGB{1, 2, 3}, TRGB{4, 5, 6}};
    src.PaletteCount = 2;
    src.JpegMarkers.AddMarker(kJpegCOM, "hi", 2);
    src.IptcRecords.AddItem(2, 5, "title", 5);
    src.SetOrientation(3);
    // Set after SetOrientation, which writes both orientations, so that 3 and 8 prove the two
    // fields are copied separately.
    src.ExifOrientation = 8;
    src.NativePixelFormat = true;
    src.GetImagingAnnotations().Objects.push_back(std::make_unique<TPxImagingObject>());
    src.ExifXPTitle = u"title";
    // Fourteen bytes hold a two-byte entry count and one twelve-byte directory entry, hence the
    // single entry expected in the copy.
    std::uint8_t note[14] = {1, 0, 0x10, 0, 3, 0, 1, 0, 0, 0, 7, 0, 0, 0};
    src.ExifMakerNote.Data.WriteBuffer(note, sizeof note);
    src.ExifMakerNote.ReadIFD();

    TImagingIO owner;
    TIOParamsVals& dst = owner.Params();
    // Gives the target a thumbnail and an sRGB profile that the source lacks; neither may outlive
    // the copy.
    dst.ExifThumbnail = std::make_unique<TPxBitmap>();
    dst.GetSrgbProfile();
    dst.CopyFrom(src);

    for (int index : {dst.TiffImageIndex, dst.GifImageIndex, dst.DcxImageIndex, dst.IcoImageIndex,
                      dst.CurImageIndex})
        EXPECT_EQ(index, 0);
    EXPECT_EQ(dst.XDpi, 150);
    EXPECT_EQ(dst.ExifXResolution, 72.0);
    EXPECT_EQ(dst.JpegQuality, 42);
    EXPECT_EQ(dst.GifComments, src.GifComments);
    ASSERT_EQ(dst.Palette.size(), 2u);
    EXPECT_EQ(dst.Palette[1], (TRGB{4, 5, 6}));
    EXPECT_EQ(dst.PaletteCount, 2);
    EXPECT_EQ(dst.JpegMarkers.GetCount(), 1);
    EXPECT_EQ(dst.IptcRecords.GetCount(), 1);
    EXPECT_EQ(dst.TiffOrientation, 3);
    EXPECT_EQ(dst.ExifOrientation, 8);
    EXPECT_EQ(dst.ExifXPTitle, u"title");
    ASSERT_EQ(dst.ExifMakerNote.Directory.Entries.size(), 1u);
    EXPECT_EQ(dst.ExifMakerNote.Directory.Entries[0].Tag, 0x10);
    ASSERT_TRUE(dst.HasImagingAnnotations());
    EXPECT_EQ(dst.GetImagingAnnotations().Objects.size(), 1u);
    // Not copied: the owner and the pixel-format switch. A thumbnail the source lacks goes.
    EXPECT_EQ(dst.Owner, &owner);
    EXPECT_FALSE(dst.NativePixelFormat);
    EXPECT_EQ(dst.ExifThumbnail, nullptr);
    EXPECT_FALSE(dst.HasSrgbProfile());
}

// The source mixes writing options with facts about one particular file. The latter (name, frame,
// author, resolution) must stay at the target's own defaults, which is 0 for the dpi of a loose
// block.
TEST(IOParams, CopySaveOptionsCopiesWritingOptionsOnly) {
    TIOParamsVals src;
    src.JpegQuality = 33;
    src.TiffCompression = pxtcG4Fax;
    src.SetOrientation(5);
    src.PngCompressionLevel = 9;
    src.GifInterlaced = true;
    src.FileName = "source.tif";
    src.SetFrameIndex(6);
    src.TgaAuthor = "someone";
    src.SetXDpi(72);

    TIOParamsVals dst;
    dst.CopySaveOptions(src);
    EXPECT_EQ(dst.JpegQuality, 33);
    EXPECT_EQ(dst.TiffCompression, pxtcG4Fax);
    EXPECT_EQ(dst.TiffOrientation, 5);
    EXPECT_EQ(dst.ExifOrientation, 5);
    EXPECT_EQ(dst.PngCompressionLevel, 9);
    EXPECT_TRUE(dst.GifInterlaced);
    EXPECT_EQ(dst.FileName, "");
    EXPECT_EQ(dst.TiffImageIndex, 0);
    EXPECT_EQ(dst.TgaAuthor, "");
    EXPECT_EQ(dst.XDpi, 0);
}

TEST(IOParams, MakerNoteCountPastDataLoadsWhatIsThere) {
    TIOParamsVals p;
    // The count in front claims 200 entries, but the 12 bytes after it have room for just one.
    // ReadIFD must stop at the end of the data and keep that one.
    std::uint8_t note[14] = {200, 0, 1, 0, 1, 0, 1, 0, 0, 0, 0, 0, 0, 0};
    p.ExifMakerNote.Data.WriteBuffer(note, sizeof note);
    p.ExifMakerNote.ReadIFD();
    EXPECT_EQ(p.ExifMakerNote.Directory.Entries.size(), 1u);
    p.ClearExif();
    EXPECT_EQ(p.ExifMakerNote.Data.Size(), 0);
    EXPECT_TRUE(p.ExifMakerNote.Directory.Entries.empty());
}

}  // namespace
}  // namespace trovane
