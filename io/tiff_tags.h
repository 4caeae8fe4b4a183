#pragma once
// The TIFF directory records and byte-order helpers that the TIFF, JPEG (EXIF) and camera RAW
// codecs share.

#include <cstdint>
#include <vector>

namespace trovane {

namespace platform {
class TStream;
}

// TIFF field types; the size in bytes of one value is TIFFTypeSize.
enum TTIFFFieldType : std::uint16_t {
    tiffBYTE = 1,
    tiffASCII = 2,
    tiffSHORT = 3,
    tiffLONG = 4,
    tiffRATIONAL = 5,
    tiffSBYTE = 6,
    tiffUNDEFINED = 7,
    tiffSSHORT = 8,
    tiffSLONG = 9,
    tiffSRATIONAL = 10,
    tiffFLOAT = 11,
    tiffDOUBLE = 12,
};

// Bytes of one value of a field type; type 0 counts as 1, types above 12 have no size (0).
constexpr std::uint32_t TIFFTypeSize(std::uint32_t Type) {
    constexpr std::uint8_t kSizes[13] = {1, 1, 1, 2, 4, 8, 1, 1, 2, 4, 8, 4, 8};
    return Type <= 12 ? kSizes[Type] : 0;
}

// The tags the TIFF reader and writer, the EXIF block and the camera RAW probe use: TIFF 6.0
// baseline and extensions, then the EXIF 2.2 private directory and the Windows XP texts.
enum TTIFFTag : std::uint16_t {
    tagNewSubfileType = 254,
    tagSubfileType = 255,
    tagImageWidth = 256,
    tagImageLength = 257,
    tagBitsPerSample = 258,
    tagCompression = 259,
    tagPhotometricInterpretation = 262,
    tagFillOrder = 266,
    tagDocumentName = 269,
    tagImageDescription = 270,
    tagMake = 271,
    tagModel = 272,
    tagStripOffsets = 273,
    tagOrientation = 274,
    tagSamplesPerPixel = 277,
    tagRowsPerStrip = 278,
    tagStripByteCounts = 279,
    tagXResolution = 282,
    tagYResolution = 283,
    tagPlanarConfiguration = 284,
    tagPageName = 285,
    tagXPosition = 286,
    tagYPosition = 287,
    tagT4Options = 292,
    tagT6Options = 293,
    tagResolutionUnit = 296,
    tagPageNumber = 297,
    tagSoftware = 305,
    tagDateTime = 306,
    tagArtist = 315,
    tagPredictor = 317,
    tagWhitePoint = 318,
    tagPrimaryChromaticities = 319,
    tagColorMap = 320,
    tagTileWidth = 322,
    tagTileLength = 323,
    tagTileOffsets = 324,
    tagTileByteCounts = 325,
    tagSubIFDs = 330,
    tagInkSet = 332,
    tagExtraSamples = 338,
    tagSampleFormat = 339,
    tagJPEGTables = 347,
    tagJPEGProc = 512,
    tagJPEGInterchangeFormat = 513,
    tagJPEGInterchangeFormatLength = 514,
    tagYCbCrCoefficients = 529,
    tagYCbCrSubSampling = 530,
    tagYCbCrPositioning = 531,
    tagReferenceBlackWhite = 532,
    tagImagingAnnotations = 32932,
    tagCFAPattern = 33422,
    tagCopyright = 33432,
    tagExposureTime = 33434,
    tagFNumber = 33437,
    tagIPTC = 33723,
    tagExifIFD = 34665,
    tagICCProfile = 34675,
    tagExposureProgram = 34850,
    tagGPSIFD = 34853,
    tagISOSpeedRatings = 34855,
    tagExifVersion = 36864,
    tagDateTimeOriginal = 36867,
    tagDateTimeDigitized = 36868,
    tagCompressedBitsPerPixel = 37122,
    tagShutterSpeedValue = 37377,
    tagApertureValue = 37378,
    tagBrightnessValue = 37379,
    tagExposureBiasValue = 37380,
    tagMaxApertureValue = 37381,
    tagSubjectDistance = 37382,
    tagMeteringMode = 37383,
    tagLightSource = 37384,
    tagFlash = 37385,
    tagFocalLength = 37386,
    tagMakerNote = 37500,
    tagUserComment = 37510,
    tagSubsecTime = 37520,
    tagSubsecTimeOriginal = 37521,
    tagSubsecTimeDigitized = 37522,
    tagXPTitle = 40091,
    tagXPComment = 40092,
    tagXPAuthor = 40093,
    tagXPKeywords = 40094,
    tagXPSubject = 40095,
    tagFlashpixVersion = 40960,
    tagColorSpace = 40961,
    tagPixelXDimension = 40962,
    tagPixelYDimension = 40963,
    tagRelatedSoundFile = 40964,
    tagInteroperabilityIFD = 40965,
    tagFocalPlaneXResolution = 41486,
    tagFocalPlaneYResolution = 41487,
    tagFocalPlaneResolutionUnit = 41488,
    tagExposureIndex = 41493,
    tagSensingMethod = 41495,
    tagFileSource = 41728,
    tagSceneType = 41729,
    tagDNGVersion = 50706,
};

// Compression and photometric values the codecs name.
enum TTIFFCompressionValue : std::uint16_t {
    tiffCompNone = 1,
    tiffCompCCITTRLE = 2,
    tiffCompFax3 = 3,
    tiffCompFax4 = 4,
    tiffCompLZW = 5,
    tiffCompOldJPEG = 6,
    tiffCompJPEG = 7,
    tiffCompPackBits = 32773,
};
enum TTIFFPhotometricValue : std::uint16_t {
    tiffPhotoMinIsWhite = 0,
    tiffPhotoMinIsBlack = 1,
    tiffPhotoRGB = 2,
    tiffPhotoPalette = 3,
    tiffPhotoMask = 4,
    tiffPhotoSeparated = 5,
    tiffPhotoYCbCr = 6,
    tiffPhotoCIELab = 8,
    tiffPhotoCFA = 32803,
    tiffPhotoLinearRaw = 34892,
};

// One 12-byte directory entry, in files and in memory. Value holds the value itself when
// count x type size fits in four bytes, else the offset of the data.
struct TTIFFEntry {
    std::uint16_t Tag = 0;
    std::uint16_t Type = 0;
    std::uint32_t Count = 0;
    std::uint32_t Value = 0;
};
static_assert(sizeof(TTIFFEntry) == 12);

// One directory being read. Entries of a big-endian file are converted once when loaded: tag
// and type swapped as 16-bit numbers, count and value as 32-bit numbers, so an inline SHORT of
// an "MM" file sits in the upper half of Value and one of an "II" file in the lower half.
// Count is always Entries.size().
struct TTIFFDirectory {
    bool LittleEndian = true;             // byte order "II"
    platform::TStream* Stream = nullptr;  // the source, borrowed
    std::vector<TTIFFEntry> Entries;
    std::uint16_t Count = 0;
    std::int64_t Base = 0;  // every offset of the directory counts from here
};

// Value with its bytes in reverse order when Swap is set (0x1234 -> 0x3412), else Value.
// The TIFF readers pass !LittleEndian.
constexpr std::uint16_t SwapWordIf(std::uint16_t Value, bool Swap) {
    return Swap ? static_cast<std::uint16_t>(Value << 8 | Value >> 8) : Value;
}
constexpr std::uint32_t SwapDWordIf(std::uint32_t Value, bool Swap) {
    return Swap ? (Value << 24 | (Value & 0xFF00u) << 8 | (Value >> 8 & 0xFF00u) | Value >> 24)
                : Value;
}

}  // namespace trovane
