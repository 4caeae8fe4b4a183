#include "io/exif_block.h"

#include <cstring>
#include <memory>

#include "io/imaging_io.h"
#include "io/io_params.h"
#include "io/tiff_codec.h"
#include "picture/bitmap.h"
#include "picture/io_progress.h"
#include "picture/mask.h"
#include "picture/streams.h"
#include "platform/byte_order.h"

namespace trovane {

namespace {

// A progress record of the call's own: the TIFF reader's failures inside an EXIF structure
// are not the caller's (a block has no picture size, so the reader's page checks fail after
// the fields were read).
struct LocalProgress {
    bool abort = false;
    TPxIOProgress progress;
    LocalProgress() { progress.AbortFlag = &abort; }
};

// An existing bitmap object is emptied and reused, so a thumbnail from an earlier read is gone
// even when the new structure has none. Params stays the owner; the reference holds until
// ExifThumbnail is replaced.
TPxBitmap& fresh_thumbnail(TIOParamsVals& Params) {
    if (!Params.ExifThumbnail) Params.ExifThumbnail = std::make_unique<TPxBitmap>();
    Params.ExifThumbnail->FreeImage(true);
    return *Params.ExifThumbnail;
}

// The fields of page 0 and its EXIF directory into Temp, then into Params.
void read_fields(platform::TStream& Stream, std::int64_t Start, TIOParamsVals& Temp,
                 TPxBitmap& Thumb, TIOParamsVals& Params) {
    LocalProgress local;
    std::int32_t pages = 0;
    std::unique_ptr<TPxMask> mask;
    // Offsets count from the stream position at the call, so the stream must stand on the TIFF
    // header here, wherever the previous read left it.
    Stream.SetPosition(Start);
    ReadTIFF(&Thumb, Stream, pages, &Temp, local.progress, /*ParamsOnly=*/true, mask,
             /*OffsetsFromPosition=*/true,
             /*NoAlpha=*/true, /*ThumbnailMode=*/false);
    // local.abort is not consulted: whatever fields were read before a failure are copied all the
    // same, and ExifPresent is set.
    CopyExifFields(Temp, Params);
    Params.ExifPresent = true;
}

// Page Index as a thumbnail (at most 400 pixels a side); false, with Thumb empty, when there
// is no such page or it cannot be decoded.
bool read_thumbnail(platform::TStream& Stream, std::int64_t Start, TIOParamsVals& Temp,
                    TPxBitmap& Thumb, std::int32_t Index) {
    LocalProgress local;
    std::int32_t pages = 0;
    std::unique_ptr<TPxMask> mask;
    // The page is chosen through Temp's frame index, which is why the caller's Params is not the
    // object handed to the reader.
    Temp.SetFrameIndex(Index);
    Stream.SetPosition(Start);
    ReadTIFF(&Thumb, Stream, pages, &Temp, local.progress, /*ParamsOnly=*/false, mask,
             /*OffsetsFromPosition=*/true,
             /*NoAlpha=*/true, /*ThumbnailMode=*/true);
    // The emptiness test catches a read that ends without raising the flag but also without a
    // picture. Freeing drops rows decoded before an abort.
    if (local.abort || Thumb.IsEmpty()) {
        Thumb.FreeImage(true);
        return false;
    }
    return true;
}

struct ReadDepth {
    // A thumbnail's own EXIF block is never read for a thumbnail again.
    static inline thread_local int depth = 0;
    // Depth is 1 in the outermost read on this thread and 2 or more in a read started from within
    // it; the destructor restores it on every way out.
    ReadDepth() { ++depth; }
    ~ReadDepth() { --depth; }
};

}  // namespace

// ---------------------------------------------------------------------------------------------

void CopyExifFields(const TIOParamsVals& Source, TIOParamsVals& Dest) {
    // Both readers go through a temporary, so a field missing from this list never reaches the
    // caller even if ReadTIFF filled it. A new EXIF field has to be added here too.
    const TIOParamsVals& s = Source;
    Dest.ExifImageDescription = s.TiffImageDescription;
    Dest.ExifMake = s.ExifMake;
    Dest.ExifModel = s.ExifModel;
    Dest.SetOrientation(s.ExifOrientation);
    Dest.SetXDpiFromDouble(s.ExifXResolution);
    Dest.SetYDpiFromDouble(s.ExifYResolution);
    Dest.ExifResolutionUnit = s.ExifResolutionUnit;
    Dest.ExifSoftware = s.ExifSoftware;
    Dest.ExifArtist = s.ExifArtist;
    Dest.ExifDateTime = s.ExifDateTime;
    for (int i = 0; i < 2; ++i) Dest.SetExifWhitePoint(i, s.GetExifWhitePoint(i));
    for (int i = 0; i < 6; ++i)
        Dest.SetExifPrimaryChromaticities(i, s.GetExifPrimaryChromaticities(i));
    for (int i = 0; i < 3; ++i) Dest.SetExifYCbCrCoefficients(i, s.GetExifYCbCrCoefficients(i));
    Dest.ExifYCbCrPositioning = s.ExifYCbCrPositioning;
    for (int i = 0; i < 6; ++i) Dest.SetExifReferenceBlackWhite(i, s.GetExifReferenceBlackWhite(i));
    Dest.ExifCopyright = s.ExifCopyright;
    Dest.ExifExposureTime = s.ExifExposureTime;
    Dest.ExifFNumber = s.ExifFNumber;
    Dest.ExifExposureProgram = s.ExifExposureProgram;
    for (int i = 0; i < 2; ++i) Dest.SetExifISOSpeedRating(i, s.GetExifISOSpeedRating(i));
    Dest.ExifVersion = s.ExifVersion;
    Dest.ExifDateTimeOriginal = s.ExifDateTimeOriginal;
    Dest.ExifDateTimeDigitized = s.ExifDateTimeDigitized;
    Dest.ExifCompressedBitsPerPixel = s.ExifCompressedBitsPerPixel;
    Dest.ExifShutterSpeedValue = s.ExifShutterSpeedValue;
    Dest.ExifApertureValue = s.ExifApertureValue;
    Dest.ExifBrightnessValue = s.ExifBrightnessValue;
    Dest.ExifExposureBiasValue = s.ExifExposureBiasValue;
    Dest.ExifMaxApertureValue = s.ExifMaxApertureValue;
    Dest.ExifSubjectDistance = s.ExifSubjectDistance;
    Dest.ExifMeteringMode = s.ExifMeteringMode;
    Dest.ExifLightSource = s.ExifLightSource;
    Dest.ExifFlash = s.ExifFlash;
    Dest.ExifFocalLength = s.ExifFocalLength;
    Dest.ExifSubsecTime = s.ExifSubsecTime;
    Dest.ExifSubsecTimeOriginal = s.ExifSubsecTimeOriginal;
    Dest.ExifSubsecTimeDigitized = s.ExifSubsecTimeDigitized;
    Dest.ExifFlashpixVersion = s.ExifFlashpixVersion;
    Dest.ExifColorSpace = s.ExifColorSpace;
    Dest.ExifPixelXDimension = s.ExifPixelXDimension;
    Dest.ExifPixelYDimension = s.ExifPixelYDimension;
    Dest.ExifRelatedSoundFile = s.ExifRelatedSoundFile;
    Dest.ExifFocalPlaneXResolution = s.ExifFocalPlaneXResolution;
    Dest.ExifFocalPlaneYResolution = s.ExifFocalPlaneYResolution;
    Dest.ExifFocalPlaneResolutionUnit = s.ExifFocalPlaneResolutionUnit;
    Dest.ExifExposureIndex = s.ExifExposureIndex;
    Dest.ExifSensingMethod = s.ExifSensingMethod;
    Dest.ExifFileSource = s.ExifFileSource;
    Dest.ExifSceneType = s.ExifSceneType;
    Dest.ExifUserComment = s.ExifUserComment;
    Dest.ExifUserCommentCode = s.ExifUserCommentCode;
    // Assign copies the bytes and re-reads the entries, so Dest's directory works on its own
    // stream and does not depend on Source's lifetime.
    Dest.ExifMakerNote.Assign(s.ExifMakerNote);
    Dest.ExifXPTitle = s.ExifXPTitle;
    Dest.ExifXPComment = s.ExifXPComment;
    Dest.ExifXPAuthor = s.ExifXPAuthor;
    Dest.ExifXPKeywords = s.ExifXPKeywords;
    Dest.ExifXPSubject = s.ExifXPSubject;
}

bool BuildExifBlock(TIOParamsVals& Params, std::vector<std::uint8_t>& Block) {
    // The TIFF writer without a picture writes the descriptive and EXIF fields as a
    // little-endian structure whose offsets count from its header. What it wrote is kept
    // whatever its abort flag says: a memory stream takes every byte.
    platform::TMemoryStream stream;
    LocalProgress local;
    WriteTIFF(stream, /*InsertMode=*/false, nullptr, Params, local.progress);
    // Taken only after the writing is done, since a memory stream may move its buffer as it grows.
    const auto* m = static_cast<const std::uint8_t*>(stream.Memory());
    // Replaces whatever Block held. The TIFF header then starts at index 6, so a structure offset
    // of 8 is found at Block[14].
    Block.assign({'E', 'x', 'i', 'f', 0, 0});
    Block.insert(Block.end(), m, m + stream.Size());
    return true;
}

bool ReadExifBlock(const std::uint8_t* Data, std::int64_t Size, TIOParamsVals& Params) {
    // "Exif" and its NUL, compared within the block only.
    static constexpr std::uint8_t kId[5] = {'E', 'x', 'i', 'f', 0};
    // The length is tested before the comparison so that memcmp stays inside the block. The sixth
    // byte must be there but its value is not compared.
    if (Data == nullptr || Size < 6 || std::memcmp(Data, kId, sizeof kId) != 0) return false;
    ReadDepth guard;
    TIOParamsVals temp(Params.Owner);
    // Starting after the six identifier bytes puts the TIFF header at stream position 0, the point
    // its offsets count from.
    TPxMemStream stream(Data + 6, Size - 6);
    TPxBitmap& thumb = fresh_thumbnail(Params);
    read_fields(stream, 0, temp, thumb, Params);
    // Page 1 holds the thumbnail here. The fields must be read first, because the turn uses the
    // orientation of Params, and it is applied only to a thumbnail that was decoded.
    if (ReadDepth::depth == 1 && read_thumbnail(stream, 0, temp, thumb, 1))
        ApplyOrientation(thumb, Params.TiffOrientation);
    return true;
}

std::int64_t FindTIFFHeaderInStream(platform::TStream& Stream) {
    const std::int64_t start = Stream.Position();
    const std::int64_t size = Stream.Size();
    std::vector<std::uint8_t> buf(
        static_cast<std::size_t>(std::clamp<std::int64_t>(size - start, 0, 0x20000)));
    const std::int64_t got =
        buf.empty() ? 0 : Stream.Read(buf.data(), static_cast<std::int64_t>(buf.size()));
    // The position is put back before the search, which works on the buffer alone, so both the
    // found and the not-found exit leave the stream where it was.
    Stream.SetPosition(start);
    // A header needs 8 bytes, so the last candidate starts 8 before the end of what was read. The
    // bytes 49 49 2A 00 08 00 00 00 match at i with magic 42 and offset 8.
    for (std::int64_t i = 0; i + 8 <= got; ++i) {
        const std::uint8_t* h = buf.data() + i;
        const bool ii = h[0] == 'I' && h[1] == 'I', mm = h[0] == 'M' && h[1] == 'M';
        if (!ii && !mm) continue;
        const std::uint16_t magic = ii ? le16(h + 2) : be16(h + 2);
        // Offsets of 0x80000000 and above turn negative in the conversion and are refused by the
        // test below.
        const std::int32_t offset = static_cast<std::int32_t>(ii ? le32(h + 4) : be32(h + 4));
        if (offset >= 0 && offset < size && (magic == 42 || magic == 0x4F52 || magic == 0x5352))
            return i;
    }
    return -1;
}

bool LoadExifFromTIFFStream(platform::TStream& Stream, TIOParamsVals& Params) {
    const std::int64_t start = Stream.Position();
    {
        // The guard and the temporary live in this inner block, so both are gone before the stream
        // position is restored.
        ReadDepth guard;
        TIOParamsVals temp(Params.Owner);
        TPxBitmap& thumb = fresh_thumbnail(Params);
        read_fields(Stream, start, temp, thumb, Params);
        // Page 0 is often a large preview: the thumbnail is then page 1.
        if (ReadDepth::depth == 1 &&
            (!read_thumbnail(Stream, start, temp, thumb, 0) || thumb.IsAllZero())) {
            read_thumbnail(Stream, start, temp, thumb, 1);
            // An all-zero page 1 is dropped as well, leaving ExifThumbnail empty instead of
            // showing a blank picture.
            if (thumb.IsAllZero()) thumb.FreeImage(true);
        }
    }
    Stream.SetPosition(start);
    return true;
}

namespace {
bool build_exif_hook(TIOParamsVals& Params, std::vector<std::uint8_t>& Block) {
    return BuildExifBlock(Params, Block);
}
// The constant exists only so that its initialiser runs; code that runs earlier in static
// initialisation does not yet see the hook set here.
const bool g_hook_installed = [] {
    BuildExifBlockHook = &build_exif_hook;
    return true;
}();
}  // namespace

}  // namespace trovane
