#pragma once
// The per-picture I/O parameters (TIOParamsVals) and the enumerations stored in them.

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "io/exif_fields.h"
#include "io/format_registry.h"
#include "io/icc.h"
#include "io/jpeg_markers.h"
#include "io/lzw_hooks.h"
#include "picture/types.h"
#include "platform/rtl.h"

namespace trovane {

class TPxBitmap;
class TPxImagingAnnot;
class TImagingIO;

// The process-wide default resolution (dots per inch): set by readers of formats without one,
// and put in place of any resolution below 2 after a load.
extern std::int32_t DefaultDpiX;
extern std::int32_t DefaultDpiY;

// Each stored in one byte, by number: keep the values and their order.
enum TPxTiffCompression : std::uint8_t {
    pxtcNone = 0,
    pxtcCcittHuffman = 1,  // TIFF compression 2
    pxtcG3Fax1D = 2,       // 3, one-dimensional
    pxtcG3Fax2D = 3,       // 3, two-dimensional
    pxtcG4Fax = 4,         // 4
    pxtcLzw = 5,           // 5
    pxtcOldJpeg = 6,       // 6
    pxtcJpeg = 7,          // 7
    pxtcPackBits = 8,      // 32773
    pxtcUnknown = 9,       // any other value read
};
enum TPxTiffPhotometric : std::uint8_t {
    pxtpWhiteIsZero = 0,
    pxtpBlackIsZero = 1,
    pxtpRgb = 2,
    pxtpPalette = 3,
    pxtpTransparencyMask = 4,
    pxtpCmyk = 5,
    pxtpYCbCr = 6,
    pxtpCieLab = 7,  // TIFF photometric value 8
};
enum TPxJpegColorSpace : std::uint8_t {
    pxjcRgb = 0,
    pxjcGray = 1,
    pxjcYCbCr = 2,
    pxjcCmyk = 3,
    pxjcYCbCrK = 4
};
enum TPxJpegDctMethod : std::uint8_t { pxjdIntegerSlow = 0, pxjdIntegerFast = 1, pxjdFloat = 2 };
enum TPxJpegScale : std::uint8_t {
    pxjsAuto = 0,
    pxjsFull = 1,
    pxjsHalf = 2,
    pxjsQuarter = 3,
    pxjsEighth = 4
};
enum TPxJ2kColorSpace : std::uint8_t { pxkcGray = 0, pxkcRgb = 1, pxkcYCbCr = 2 };
enum TPxJ2kProgression : std::uint8_t { pxkpLrcp = 0, pxkpRlcp = 1 };
enum TPxBmpVersion : std::uint8_t { pxbvOther = 0, pxbvWin3 = 1, pxbvOS2v1 = 2, pxbvOS2v2 = 3 };
enum TPxPngFilter : std::uint8_t { pxpfNone = 0, pxpfSub = 1, pxpfPaeth = 2 };
enum TPxPsCompression : std::uint8_t {
    pxpsRunLength = 0,
    pxpsG4Fax = 1,
    pxpsG3Fax2D = 2,
    pxpsJpeg = 3
};
enum TPxPdfCompression : std::uint8_t {
    pxpcNone = 0,
    pxpcPackBits = 1,
    pxpcG4Fax = 2,
    pxpcG3Fax2D = 3,
    pxpcJpeg = 4,
    pxpcLzw = 5,
};

inline constexpr int kIcoSizeSlots = 16;

// The per-picture I/O parameters that travel with every load and save: a reader writes what the
// file holds, a writer reads its options. Blocks per format family stay independent.
// Copies go through CopyFrom and CopySaveOptions only.
struct TIOParamsVals {
    struct TIcoSize {
        std::int32_t Width = 0;
        std::int32_t Height = 0;
    };

    explicit TIOParamsVals(TImagingIO* Owner = nullptr);
    ~TIOParamsVals();
    TIOParamsVals(const TIOParamsVals&) = delete;
    TIOParamsVals& operator=(const TIOParamsVals&) = delete;

    void SetDefaults();
    // Empties what a load fills beside the numbers (texts, lists, markers, IPTC, EXIF,
    // annotations, source profile); numbers and options stay.
    void ClearReadInfo();
    void ClearExif();
    // Every field except Owner and NativePixelFormat.
    void CopyFrom(const TIOParamsVals& Source);
    // Only the options a writer reads.
    void CopySaveOptions(const TIOParamsVals& Source);

    // Every codec sets the resolution through these; the EXIF resolution follows, and the
    // owner's attached viewer is told.
    void SetXDpi(std::int32_t Value);
    void SetYDpi(std::int32_t Value);
    void SetXDpiFromDouble(double Value);
    void SetYDpiFromDouble(double Value);
    // The TIFF, DCX, GIF, ICO and CUR page indexes at once.
    void SetFrameIndex(std::int32_t Index);
    // TiffImageCount, AviFrameCount and GifImageCount.
    void SetFrameCount(std::int32_t Count);
    void SetLoadEmbeddedThumbnail(bool Value);
    void SetOrientation(std::int32_t Value);

    // Element accessors; callers pass valid indexes.
    void SetExifISOSpeedRating(int Index, std::int32_t Value) {
        ExifISOSpeedRatings[Index] = Value;
    }
    std::int32_t GetExifISOSpeedRating(int Index) const { return ExifISOSpeedRatings[Index]; }
    void SetExifWhitePoint(int Index, double Value) { ExifWhitePoint[Index] = Value; }
    double GetExifWhitePoint(int Index) const { return ExifWhitePoint[Index]; }
    void SetExifPrimaryChromaticities(int Index, double Value) {
        ExifPrimaryChromaticities[Index] = Value;
    }
    double GetExifPrimaryChromaticities(int Index) const {
        return ExifPrimaryChromaticities[Index];
    }
    void SetExifYCbCrCoefficients(int Index, double Value) { ExifYCbCrCoefficients[Index] = Value; }
    double GetExifYCbCrCoefficients(int Index) const { return ExifYCbCrCoefficients[Index]; }
    void SetExifReferenceBlackWhite(int Index, double Value) {
        ExifReferenceBlackWhite[Index] = Value;
    }
    double GetExifReferenceBlackWhite(int Index) const { return ExifReferenceBlackWhite[Index]; }

    // Created empty on first use.
    TPxICC& GetSourceProfile();
    // Created on first use, holding the working sRGB profile.
    TPxICC& GetSrgbProfile();
    TPxImagingAnnot& GetImagingAnnotations();
    bool HasSourceProfile() const { return SourceProfile != nullptr; }
    bool HasSrgbProfile() const { return SrgbProfile != nullptr; }
    bool HasImagingAnnotations() const { return ImagingAnnotations != nullptr; }

    // Number of leading IcoSizes entries with a width above 0 (what the icon writer writes).
    int IcoSizeCount() const;

    // ---- Generic ----
    TImagingIO* Owner = nullptr;
    std::int32_t BitsPerSample = 8;
    std::string FileName;
    std::int32_t SamplesPerPixel = 3;
    std::int32_t Width = 0;
    std::int32_t Height = 0;
    std::int32_t XDpi = 0;  // write through SetXDpi
    std::int32_t YDpi = 0;  // write through SetYDpi
    TPxFormatId FileFormat = fidNone;

    // ---- TIFF ----
    TPxTiffCompression TiffCompression = pxtcNone;
    std::int32_t TiffImageIndex = 0;
    TPxTiffPhotometric TiffPhotometric = pxtpRgb;
    std::int32_t TiffPlanarConfig = 1;
    std::int32_t TiffXPosition = 0;
    std::int32_t TiffYPosition = 0;
    std::string TiffDocumentName;
    std::string TiffImageDescription;
    std::string TiffPageName;
    std::int32_t TiffPageNumber = 0;
    std::int32_t TiffPageTotal = 0;
    std::int32_t TiffOrientation = 1;
    TTiffLzwDecodeProc TiffLzwDecoder = nullptr;
    TTiffLzwEncodeProc TiffLzwEncoder = nullptr;
    bool TiffApplyOrientation = false;
    std::int32_t TiffJpegQuality = 80;
    TPxJpegColorSpace TiffJpegColorSpace = pxjcYCbCr;
    std::int32_t TiffImageCount = 0;
    std::int32_t TiffFillOrder = 1;

    // ---- DCX ----
    std::int32_t DcxImageIndex = 0;

    // ---- GIF ----
    std::string GifVersion = "GIF89a";
    std::int32_t GifImageIndex = 0;
    std::int32_t GifLeft = 0;
    std::int32_t GifTop = 0;
    std::int32_t GifDelay = 0;  // hundredths of a second
    bool GifHasTransparency = false;
    TRGB GifTransparentColor{0, 0, 0};
    bool GifInterlaced = false;
    std::int32_t GifScreenWidth = 0;
    std::int32_t GifScreenHeight = 0;
    TRGB GifBackgroundColor{0, 0, 0};
    std::int32_t GifAspectByte = 0;
    std::vector<std::string> GifComments;
    std::uint8_t GifDisposal = 0;
    TGifLzwDecodeProc GifLzwDecoder = nullptr;
    TGifLzwEncodeProc GifLzwEncoder = nullptr;
    std::int32_t GifImageCount = 0;

    // ---- JPEG ----
    TPxJpegColorSpace JpegColorSpace = pxjcYCbCr;
    std::int32_t JpegQuality = 80;
    TPxJpegDctMethod JpegDctMethod = pxjdIntegerSlow;
    bool JpegOptimizeCoding = false;
    std::int32_t JpegSmoothing = 0;
    bool JpegProgressive = false;
    TPxJpegScale JpegScale = pxjsFull;
    TPxMarkerList JpegMarkers;
    std::int32_t JpegScaleUsed = 1;
    std::int32_t JpegWarningCount = 0;
    std::int32_t JpegLastWarning = 0;
    std::int32_t JpegOriginalWidth = 0;
    std::int32_t JpegOriginalHeight = 0;
    bool JpegApplyOrientation = false;
    bool JpegLoadEmbeddedThumbnail = false;

    // ---- JPEG 2000 ----
    TPxJ2kColorSpace J2kColorSpace = pxkcRgb;
    double J2kRate = 1.0;  // 1.0 = no loss
    TPxJ2kProgression J2kProgression = pxkpLrcp;

    // ---- PCX ----
    std::int32_t PcxVersion = 5;
    bool PcxCompressed = true;

    // ---- BMP ----
    TPxBmpVersion BmpVersion = pxbvWin3;
    bool BmpRleCompressed = false;

    // ---- ICO and CUR ----
    std::int32_t IcoImageIndex = 0;
    TRGB IcoBackgroundColor{255, 255, 255};
    std::int32_t CurImageIndex = 0;
    std::int32_t CurHotSpotX = 0;
    std::int32_t CurHotSpotY = 0;
    TRGB CurBackgroundColor{255, 255, 255};

    // ---- PNG ----
    bool PngInterlaced = false;
    TRGB PngBackgroundColor{0, 0, 0};
    TPxPngFilter PngFilter = pxpfNone;
    std::int32_t PngCompressionLevel = 5;
    std::vector<std::string> PngTextKeys;  // pairwise with PngTextValues
    std::vector<std::string> PngTextValues;

    // ---- TGA ----
    std::int32_t TgaXOrigin = 0;
    std::int32_t TgaYOrigin = 0;
    bool TgaCompressed = true;
    std::string TgaImageId;
    std::string TgaAuthor;
    platform::TDateTime TgaDate = 0.0;
    std::string TgaJobName;
    TRGB TgaKeyColor{0, 0, 0};
    double TgaAspectRatio = 1.0;
    double TgaGamma = 2.2;
    bool TgaGrayscale = false;

    // ---- Metadata holders ----
    TPxIPTCInfoList IptcRecords;
    std::unique_ptr<TPxImagingAnnot> ImagingAnnotations;  // created on first use
    std::vector<std::string> PnmComments;

    // ---- EXIF (ClearExif empties every field) ----
    bool ExifPresent = false;  // the JPEG writer emits APP1 only when set
    std::unique_ptr<TPxBitmap> ExifThumbnail;
    std::string ExifImageDescription;
    std::string ExifMake;
    std::string ExifModel;
    std::int32_t ExifOrientation = 0;
    double ExifXResolution = 0.0;
    double ExifYResolution = 0.0;
    std::int32_t ExifResolutionUnit = 0;  // 2 inch, 3 centimetre
    std::string ExifSoftware;
    std::string ExifArtist;
    std::string ExifDateTime;
    std::array<double, 2> ExifWhitePoint{};
    std::array<double, 6> ExifPrimaryChromaticities{};
    std::array<double, 3> ExifYCbCrCoefficients{};
    std::int32_t ExifYCbCrPositioning = 0;
    std::array<double, 6> ExifReferenceBlackWhite{};
    std::string ExifCopyright;
    double ExifExposureTime = 0.0;
    double ExifFNumber = 0.0;
    std::int32_t ExifExposureProgram = 0;
    std::array<std::int32_t, 2> ExifISOSpeedRatings{};
    std::string ExifVersion;
    std::string ExifDateTimeOriginal;
    std::string ExifDateTimeDigitized;
    double ExifCompressedBitsPerPixel = 0.0;
    double ExifShutterSpeedValue = 0.0;
    double ExifApertureValue = 0.0;
    double ExifBrightnessValue = 0.0;
    double ExifExposureBiasValue = 0.0;
    double ExifMaxApertureValue = 0.0;
    double ExifSubjectDistance = 0.0;
    std::int32_t ExifMeteringMode = 0;
    std::int32_t ExifLightSource = 0;
    std::int32_t ExifFlash = 0;
    double ExifFocalLength = 0.0;
    std::string ExifSubsecTime;
    std::string ExifSubsecTimeOriginal;
    std::string ExifSubsecTimeDigitized;
    std::string ExifFlashpixVersion;
    std::int32_t ExifColorSpace = 0;
    std::int32_t ExifPixelXDimension = 0;
    std::int32_t ExifPixelYDimension = 0;
    std::string ExifRelatedSoundFile;
    double ExifFocalPlaneXResolution = 0.0;
    double ExifFocalPlaneYResolution = 0.0;
    std::int32_t ExifFocalPlaneResolutionUnit = 0;
    double ExifExposureIndex = 0.0;
    std::int32_t ExifSensingMethod = 0;
    std::int32_t ExifFileSource = 0;
    std::int32_t ExifSceneType = 0;
    std::string ExifUserComment;      // the tag's value after its first 8 bytes
    std::string ExifUserCommentCode;  // the first 8 bytes: the character-code identifier
    TPxTagsHandler ExifMakerNote;
    std::u16string ExifXPTitle;
    std::u16string ExifXPComment;
    std::u16string ExifXPAuthor;
    std::u16string ExifXPKeywords;
    std::u16string ExifXPSubject;

    // ---- AVI ----
    std::int32_t AviFrameCount = 0;
    std::int32_t AviFrameDelay = 0;  // milliseconds

    // ---- PostScript ----
    std::int32_t PsPaperWidth = 595;  // points (A4)
    std::int32_t PsPaperHeight = 842;
    TPxPsCompression PsCompression = pxpsG4Fax;
    std::string PsTitle = "No Title";

    // ---- PDF ----
    std::int32_t PdfPaperWidth = 595;  // points (A4)
    std::int32_t PdfPaperHeight = 842;
    TPxPdfCompression PdfCompression = pxpcG4Fax;
    std::string PdfTitle;
    std::string PdfAuthor;
    std::string PdfSubject;
    std::string PdfKeywords;
    std::string PdfCreator;
    std::string PdfProducer;

    // ---- Camera RAW ----
    bool RawHalfSize = false;
    double RawGamma = 0.6;
    double RawBrightness = 1.0;
    double RawRedScale = 1.0;
    double RawBlueScale = 1.0;
    bool RawQuickInterpolate = true;
    bool RawAutoWhiteBalance = false;
    bool RawCameraWhiteBalance = false;
    bool RawFourColorRgb = false;
    std::string RawCameraName;
    bool RawLoadEmbeddedThumbnail = false;
    bool RawMatchThumbnailColors = false;

    // ---- Pixel format, palette, icon tables, profiles ----
    bool NativePixelFormat = false;
    std::vector<TRGB> Palette;  // blue, green, red; every reader replaces it
    std::int32_t PaletteCount = 0;
    std::array<TIcoSize, kIcoSizeSlots> IcoSizes{};
    std::array<std::int32_t, kIcoSizeSlots> IcoBitCounts{};
    std::unique_ptr<TPxICC> SourceProfile;  // created on first use
    std::unique_ptr<TPxICC> SrgbProfile;    // created on first use
};

}  // namespace trovane
