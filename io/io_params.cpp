#include "io/io_params.h"

#include <algorithm>

#include "io/annotations.h"
#include "io/imaging_io.h"
#include "picture/bitmap.h"
#include "platform/bitmap.h"

namespace trovane {

// Read anew by each SetDefaults that has an Owner. Changing these two affects later resets only;
// objects already set up keep their DPI.
std::int32_t DefaultDpiX = 300;
std::int32_t DefaultDpiY = 300;

namespace {

// SetDefaults and CopyFrom by the sections of the fields.

void default_generic(TIOParamsVals& p) {
    p.Palette.clear();
    p.PaletteCount = 0;
    p.FileName.clear();
    p.FileFormat = fidNone;
    p.BitsPerSample = 8;
    p.SamplesPerPixel = 3;
    p.NativePixelFormat = false;

    if (p.Owner != nullptr) {
        if (platform::TBitmap* vcl = p.Owner->GetVclBitmap()) {
            p.Width = vcl->Width();
            p.Height = vcl->Height();
        }
        p.SetXDpi(DefaultDpiX);
        p.SetYDpi(DefaultDpiY);
    }
}

void default_gif(TIOParamsVals& p) {
    p.GifVersion = "GIF89a";
    p.SetFrameIndex(0);
    p.GifLeft = 0;
    p.GifTop = 0;
    p.GifDelay = 0;
    p.GifHasTransparency = false;
    p.GifTransparentColor = TRGB{0, 0, 0};
    p.GifInterlaced = false;
    p.GifScreenWidth = 0;
    p.GifScreenHeight = 0;
    p.GifBackgroundColor = TRGB{0, 0, 0};
    p.GifAspectByte = 0;
    p.GifDisposal = 0;
    p.GifImageCount = 0;
    p.GifLzwDecoder = GifLzwDecodeHook;
    p.GifLzwEncoder = GifLzwEncodeHook;
    p.GifComments.clear();
}

void default_tiff(TIOParamsVals& p) {
    p.TiffCompression = pxtcNone;
    p.TiffImageIndex = 0;
    p.TiffPhotometric = pxtpRgb;
    p.TiffPlanarConfig = 1;
    p.TiffXPosition = 0;
    p.TiffYPosition = 0;
    p.TiffDocumentName.clear();
    p.TiffImageDescription.clear();
    p.TiffPageName.clear();
    p.TiffPageNumber = 0;
    p.TiffPageTotal = 0;
    p.TiffApplyOrientation = false;
    p.TiffJpegQuality = 80;
    p.TiffJpegColorSpace = pxjcYCbCr;
    p.TiffImageCount = 0;
    p.TiffFillOrder = 1;
}

void default_jpeg(TIOParamsVals& p) {
    p.JpegColorSpace = pxjcYCbCr;
    p.JpegQuality = 80;
    p.JpegDctMethod = pxjdIntegerSlow;
    p.JpegOptimizeCoding = false;
    p.JpegSmoothing = 0;
    p.JpegProgressive = false;
    p.JpegScale = pxjsFull;
    p.JpegMarkers.Clear();
    p.JpegScaleUsed = 1;
    p.JpegWarningCount = 0;
    p.JpegLastWarning = 0;
    p.JpegOriginalWidth = 0;
    p.JpegOriginalHeight = 0;
    p.JpegApplyOrientation = false;
    p.SetLoadEmbeddedThumbnail(false);
}

void default_j2k_bmp_pcx(TIOParamsVals& p) {
    p.J2kColorSpace = pxkcRgb;
    p.J2kRate = 1.0;
    p.J2kProgression = pxkpLrcp;

    p.BmpVersion = pxbvWin3;
    p.BmpRleCompressed = false;

    p.PcxVersion = 5;
    p.PcxCompressed = true;
}

void default_ico_cur(TIOParamsVals& p) {
    p.IcoImageIndex = 0;
    p.IcoBackgroundColor = TRGB{255, 255, 255};
    p.IcoSizes.fill(TIOParamsVals::TIcoSize{});
    p.IcoBitCounts.fill(0);
    p.IcoSizes[0] = TIOParamsVals::TIcoSize{64, 64};
    p.IcoBitCounts[0] = 8;

    p.CurImageIndex = 0;
    p.CurHotSpotX = 0;
    p.CurHotSpotY = 0;
    p.CurBackgroundColor = TRGB{255, 255, 255};
}

void default_png_tga(TIOParamsVals& p) {
    p.PngInterlaced = false;
    p.PngBackgroundColor = TRGB{0, 0, 0};
    p.PngFilter = pxpfNone;
    p.PngCompressionLevel = 5;
    p.PngTextKeys.clear();
    p.PngTextValues.clear();

    p.TgaXOrigin = 0;
    p.TgaYOrigin = 0;
    p.TgaCompressed = true;
    p.TgaImageId.clear();
    p.TgaAuthor.clear();
    p.TgaDate =
        static_cast<platform::TDateTime>(platform::Trunc(platform::Now()));  // today, midnight
    p.TgaJobName.clear();
    p.TgaKeyColor = TRGB{0, 0, 0};
    p.TgaAspectRatio = 1.0;
    p.TgaGamma = 2.2;
    p.TgaGrayscale = false;
}

void default_ps_pdf(TIOParamsVals& p) {
    p.PsPaperWidth = 595;
    p.PsPaperHeight = 842;
    p.PsCompression = pxpsG4Fax;
    p.PsTitle = "No Title";

    p.PdfPaperWidth = 595;
    p.PdfPaperHeight = 842;
    p.PdfCompression = pxpcG4Fax;
    p.PdfTitle.clear();
    p.PdfAuthor.clear();
    p.PdfSubject.clear();
    p.PdfKeywords.clear();
    p.PdfCreator.clear();
    p.PdfProducer.clear();
}

void default_raw(TIOParamsVals& p) {
    p.RawHalfSize = false;
    p.RawGamma = 0.6;
    p.RawBrightness = 1.0;
    p.RawRedScale = 1.0;
    p.RawBlueScale = 1.0;
    p.RawQuickInterpolate = true;
    p.RawAutoWhiteBalance = false;
    p.RawCameraWhiteBalance = false;
    p.RawFourColorRgb = false;
    p.RawCameraName.clear();
    p.RawLoadEmbeddedThumbnail = false;
    p.RawMatchThumbnailColors = false;
}

void copy_generic(TIOParamsVals& p, const TIOParamsVals& s) {
    p.BitsPerSample = s.BitsPerSample;
    p.FileName = s.FileName;
    p.SamplesPerPixel = s.SamplesPerPixel;
    p.Width = s.Width;
    p.Height = s.Height;
    p.SetXDpi(s.XDpi);
    p.SetYDpi(s.YDpi);
    p.FileFormat = s.FileFormat;
}

void copy_tiff(TIOParamsVals& p, const TIOParamsVals& s) {
    p.TiffCompression = s.TiffCompression;
    p.SetFrameIndex(s.TiffImageIndex);
    p.TiffPhotometric = s.TiffPhotometric;
    p.TiffPlanarConfig = s.TiffPlanarConfig;
    p.TiffXPosition = s.TiffXPosition;
    p.TiffYPosition = s.TiffYPosition;
    p.TiffDocumentName = s.TiffDocumentName;
    p.TiffImageDescription = s.TiffImageDescription;
    p.TiffPageName = s.TiffPageName;
    p.TiffPageNumber = s.TiffPageNumber;
    p.TiffPageTotal = s.TiffPageTotal;
    p.SetOrientation(s.TiffOrientation);
    p.TiffLzwDecoder = s.TiffLzwDecoder;
    p.TiffLzwEncoder = s.TiffLzwEncoder;
    p.TiffApplyOrientation = s.TiffApplyOrientation;
    p.TiffJpegQuality = s.TiffJpegQuality;
    p.TiffJpegColorSpace = s.TiffJpegColorSpace;
    p.TiffImageCount = s.TiffImageCount;
    p.TiffFillOrder = s.TiffFillOrder;
}

void copy_gif(TIOParamsVals& p, const TIOParamsVals& s) {
    p.GifVersion = s.GifVersion;
    p.SetFrameIndex(s.GifImageIndex);
    p.GifLeft = s.GifLeft;
    p.GifTop = s.GifTop;
    p.GifDelay = s.GifDelay;
    p.GifHasTransparency = s.GifHasTransparency;
    p.GifTransparentColor = s.GifTransparentColor;
    p.GifInterlaced = s.GifInterlaced;
    p.GifScreenWidth = s.GifScreenWidth;
    p.GifScreenHeight = s.GifScreenHeight;
    p.GifBackgroundColor = s.GifBackgroundColor;
    p.GifAspectByte = s.GifAspectByte;
    p.GifComments = s.GifComments;
    p.GifDisposal = s.GifDisposal;
    p.GifLzwDecoder = s.GifLzwDecoder;
    p.GifLzwEncoder = s.GifLzwEncoder;
    p.GifImageCount = s.GifImageCount;
}

void copy_jpeg(TIOParamsVals& p, const TIOParamsVals& s) {
    p.JpegColorSpace = s.JpegColorSpace;
    p.JpegQuality = s.JpegQuality;
    p.JpegDctMethod = s.JpegDctMethod;
    p.JpegOptimizeCoding = s.JpegOptimizeCoding;
    p.JpegSmoothing = s.JpegSmoothing;
    p.JpegProgressive = s.JpegProgressive;
    p.JpegScale = s.JpegScale;
    p.JpegMarkers.Assign(&s.JpegMarkers);
    p.JpegScaleUsed = s.JpegScaleUsed;
    p.JpegWarningCount = s.JpegWarningCount;
    p.JpegLastWarning = s.JpegLastWarning;
    p.JpegOriginalWidth = s.JpegOriginalWidth;
    p.JpegOriginalHeight = s.JpegOriginalHeight;
    p.JpegApplyOrientation = s.JpegApplyOrientation;
    p.SetLoadEmbeddedThumbnail(s.JpegLoadEmbeddedThumbnail);
}

void copy_j2k_pcx_bmp(TIOParamsVals& p, const TIOParamsVals& s) {
    p.J2kColorSpace = s.J2kColorSpace;
    p.J2kRate = s.J2kRate;
    p.J2kProgression = s.J2kProgression;

    p.PcxVersion = s.PcxVersion;
    p.PcxCompressed = s.PcxCompressed;

    p.BmpVersion = s.BmpVersion;
    p.BmpRleCompressed = s.BmpRleCompressed;
}

void copy_ico_cur(TIOParamsVals& p, const TIOParamsVals& s) {
    p.SetFrameIndex(s.IcoImageIndex);
    p.IcoBackgroundColor = s.IcoBackgroundColor;
    // The last of the five index copies: every page index ends equal to Source's CUR index.
    p.SetFrameIndex(s.CurImageIndex);
    p.CurHotSpotX = s.CurHotSpotX;
    p.CurHotSpotY = s.CurHotSpotY;
    p.CurBackgroundColor = s.CurBackgroundColor;
}

void copy_png_tga(TIOParamsVals& p, const TIOParamsVals& s) {
    p.PngInterlaced = s.PngInterlaced;
    p.PngBackgroundColor = s.PngBackgroundColor;
    p.PngFilter = s.PngFilter;
    p.PngCompressionLevel = s.PngCompressionLevel;
    p.PngTextKeys = s.PngTextKeys;
    p.PngTextValues = s.PngTextValues;

    p.TgaXOrigin = s.TgaXOrigin;
    p.TgaYOrigin = s.TgaYOrigin;
    p.TgaCompressed = s.TgaCompressed;
    p.TgaImageId = s.TgaImageId;
    p.TgaAuthor = s.TgaAuthor;
    p.TgaDate = s.TgaDate;
    p.TgaJobName = s.TgaJobName;
    p.TgaKeyColor = s.TgaKeyColor;
    p.TgaAspectRatio = s.TgaAspectRatio;
    p.TgaGamma = s.TgaGamma;
    p.TgaGrayscale = s.TgaGrayscale;
}

// The metadata holders.
void copy_metadata(TIOParamsVals& p, const TIOParamsVals& s) {
    p.IptcRecords.Assign(&s.IptcRecords);
    if (s.ImagingAnnotations)
        p.GetImagingAnnotations().CopyFrom(*s.ImagingAnnotations);
    else
        p.ImagingAnnotations.reset();
    p.PnmComments = s.PnmComments;
}

void copy_exif(TIOParamsVals& p, const TIOParamsVals& s) {
    p.ExifPresent = s.ExifPresent;
    // The absence of a thumbnail is copied too: a stale one would be written with the next file.
    if (s.ExifThumbnail) {
        if (!p.ExifThumbnail) p.ExifThumbnail = std::make_unique<TPxBitmap>();
        p.ExifThumbnail->Assign(*s.ExifThumbnail);
    } else {
        p.ExifThumbnail.reset();
    }
    p.ExifImageDescription = s.ExifImageDescription;
    p.ExifMake = s.ExifMake;
    p.ExifModel = s.ExifModel;
    p.ExifOrientation = s.ExifOrientation;
    p.ExifXResolution = s.ExifXResolution;
    p.ExifYResolution = s.ExifYResolution;
    p.ExifResolutionUnit = s.ExifResolutionUnit;
    p.ExifSoftware = s.ExifSoftware;
    p.ExifArtist = s.ExifArtist;
    p.ExifDateTime = s.ExifDateTime;
    p.ExifWhitePoint = s.ExifWhitePoint;
    p.ExifPrimaryChromaticities = s.ExifPrimaryChromaticities;
    p.ExifYCbCrCoefficients = s.ExifYCbCrCoefficients;
    p.ExifYCbCrPositioning = s.ExifYCbCrPositioning;
    p.ExifReferenceBlackWhite = s.ExifReferenceBlackWhite;
    p.ExifCopyright = s.ExifCopyright;
    p.ExifExposureTime = s.ExifExposureTime;
    p.ExifFNumber = s.ExifFNumber;
    p.ExifExposureProgram = s.ExifExposureProgram;
    for (int i = 0; i < 2; ++i) p.SetExifISOSpeedRating(i, s.GetExifISOSpeedRating(i));
    p.ExifVersion = s.ExifVersion;
    p.ExifDateTimeOriginal = s.ExifDateTimeOriginal;
    p.ExifDateTimeDigitized = s.ExifDateTimeDigitized;
    p.ExifCompressedBitsPerPixel = s.ExifCompressedBitsPerPixel;
    p.ExifShutterSpeedValue = s.ExifShutterSpeedValue;
    p.ExifApertureValue = s.ExifApertureValue;
    p.ExifBrightnessValue = s.ExifBrightnessValue;
    p.ExifExposureBiasValue = s.ExifExposureBiasValue;
    p.ExifMaxApertureValue = s.ExifMaxApertureValue;
    p.ExifSubjectDistance = s.ExifSubjectDistance;
    p.ExifMeteringMode = s.ExifMeteringMode;
    p.ExifLightSource = s.ExifLightSource;
    p.ExifFlash = s.ExifFlash;
    p.ExifFocalLength = s.ExifFocalLength;
    p.ExifSubsecTime = s.ExifSubsecTime;
    p.ExifSubsecTimeOriginal = s.ExifSubsecTimeOriginal;
    p.ExifSubsecTimeDigitized = s.ExifSubsecTimeDigitized;
    p.ExifFlashpixVersion = s.ExifFlashpixVersion;
    p.ExifColorSpace = s.ExifColorSpace;
    p.ExifPixelXDimension = s.ExifPixelXDimension;
    p.ExifPixelYDimension = s.ExifPixelYDimension;
    p.ExifRelatedSoundFile = s.ExifRelatedSoundFile;
    p.ExifFocalPlaneXResolution = s.ExifFocalPlaneXResolution;
    p.ExifFocalPlaneYResolution = s.ExifFocalPlaneYResolution;
    p.ExifFocalPlaneResolutionUnit = s.ExifFocalPlaneResolutionUnit;
    p.ExifExposureIndex = s.ExifExposureIndex;
    p.ExifSensingMethod = s.ExifSensingMethod;
    p.ExifFileSource = s.ExifFileSource;
    p.ExifSceneType = s.ExifSceneType;
    p.ExifUserComment = s.ExifUserComment;
    p.ExifUserCommentCode = s.ExifUserCommentCode;
    p.ExifMakerNote.Assign(s.ExifMakerNote);
    p.ExifXPTitle = s.ExifXPTitle;
    p.ExifXPComment = s.ExifXPComment;
    p.ExifXPAuthor = s.ExifXPAuthor;
    p.ExifXPKeywords = s.ExifXPKeywords;
    p.ExifXPSubject = s.ExifXPSubject;
}

void copy_avi_ps_pdf(TIOParamsVals& p, const TIOParamsVals& s) {
    p.AviFrameCount = s.AviFrameCount;
    p.AviFrameDelay = s.AviFrameDelay;

    p.PsPaperWidth = s.PsPaperWidth;
    p.PsPaperHeight = s.PsPaperHeight;
    p.PsCompression = s.PsCompression;
    p.PsTitle = s.PsTitle;

    p.PdfPaperWidth = s.PdfPaperWidth;
    p.PdfPaperHeight = s.PdfPaperHeight;
    p.PdfCompression = s.PdfCompression;
    p.PdfTitle = s.PdfTitle;
    p.PdfAuthor = s.PdfAuthor;
    p.PdfSubject = s.PdfSubject;
    p.PdfKeywords = s.PdfKeywords;
    p.PdfCreator = s.PdfCreator;
    p.PdfProducer = s.PdfProducer;
}

void copy_raw(TIOParamsVals& p, const TIOParamsVals& s) {
    p.RawHalfSize = s.RawHalfSize;
    p.RawGamma = s.RawGamma;
    p.RawBrightness = s.RawBrightness;
    p.RawRedScale = s.RawRedScale;
    p.RawBlueScale = s.RawBlueScale;
    p.RawQuickInterpolate = s.RawQuickInterpolate;
    p.RawAutoWhiteBalance = s.RawAutoWhiteBalance;
    p.RawCameraWhiteBalance = s.RawCameraWhiteBalance;
    p.RawFourColorRgb = s.RawFourColorRgb;
    p.RawCameraName = s.RawCameraName;
    p.RawLoadEmbeddedThumbnail = s.RawLoadEmbeddedThumbnail;
    p.RawMatchThumbnailColors = s.RawMatchThumbnailColors;
}

// The palette, the icon tables and the profiles.
void copy_tables(TIOParamsVals& p, const TIOParamsVals& s) {
    // PaletteCount entries, never more than Source holds.
    const std::size_t n = std::min<std::size_t>(
        static_cast<std::size_t>(std::max(s.PaletteCount, 0)), s.Palette.size());
    p.Palette.assign(s.Palette.begin(), s.Palette.begin() + static_cast<std::ptrdiff_t>(n));
    p.PaletteCount = s.Palette.empty() ? 0 : s.PaletteCount;
    p.IcoSizes = s.IcoSizes;
    p.IcoBitCounts = s.IcoBitCounts;

    if (s.SourceProfile)
        p.GetSourceProfile().Assign(*s.SourceProfile);
    else
        p.SourceProfile.reset();
    if (s.SrgbProfile) {
        if (!p.SrgbProfile) p.SrgbProfile = std::make_unique<TPxICC>();
        p.SrgbProfile->Assign(*s.SrgbProfile);
    } else {
        p.SrgbProfile.reset();
    }
}

}  // namespace

// Owner has to be stored before SetDefaults runs, because the reset asks it for its bitmap and its
// attached picture. An Owner that builds this object in its own constructor must already be able
// to answer both calls.
TIOParamsVals::TIOParamsVals(TImagingIO* Owner_) : Owner(Owner_) { SetDefaults(); }

// Defined in this file because destroying the unique_ptr members needs their complete types, which
// the includes above supply.
TIOParamsVals::~TIOParamsVals() = default;

void TIOParamsVals::SetDefaults() {
    default_generic(*this);
    default_gif(*this);
    default_tiff(*this);
    DcxImageIndex = 0;
    default_jpeg(*this);
    default_j2k_bmp_pcx(*this);
    default_ico_cur(*this);
    default_png_tga(*this);

    AviFrameCount = 0;
    AviFrameDelay = 0;
    IptcRecords.Clear();
    PnmComments.clear();

    SetOrientation(1);
    TiffLzwDecoder = TiffLzwDecodeHook;
    TiffLzwEncoder = TiffLzwEncodeHook;
    SetFrameIndex(0);

    // After the DPI and the orientation: a reset object has ExifOrientation 0 and EXIF
    // resolutions 0.0 while TiffOrientation is 1 and XDpi / YDpi hold the default.
    ClearExif();

    default_ps_pdf(*this);
    ImagingAnnotations.reset();
    SourceProfile.reset();
    SrgbProfile.reset();
    default_raw(*this);
}

// Drops text, markers, annotations, EXIF data and the source profile, so that they do not carry
// over to another picture. Size, DPI, file format, page indexes and compression choices stay.
// Afterwards the EXIF mirrors no longer match: with XDpi 300 and TiffOrientation 6,
// ExifXResolution is 0.0 and ExifOrientation is 0. SrgbProfile also stays, because GetSrgbProfile
// fills it from LoadSRGB and not from a picture.
void TIOParamsVals::ClearReadInfo() {
    IptcRecords.Clear();
    ImagingAnnotations.reset();
    JpegMarkers.Clear();
    ClearExif();
    GifComments.clear();
    PngTextKeys.clear();
    PngTextValues.clear();
    TiffDocumentName.clear();
    TiffImageDescription.clear();
    TiffPageName.clear();
    TgaImageId.clear();
    TgaAuthor.clear();
    TgaJobName.clear();
    PnmComments.clear();
    SourceProfile.reset();
}

// Also zeroes ExifOrientation and the two EXIF resolutions, which the orientation and DPI setters
// fill. A caller that wants those mirrors filled must call the setters after this method, not
// before.
void TIOParamsVals::ClearExif() {
    ExifPresent = false;
    // Null stands for no thumbnail; CopyFrom tests the pointer in the same way.
    ExifThumbnail.reset();
    ExifImageDescription.clear();
    ExifMake.clear();
    ExifModel.clear();
    ExifOrientation = 0;
    ExifXResolution = 0.0;
    ExifYResolution = 0.0;
    ExifResolutionUnit = 0;
    ExifSoftware.clear();
    ExifArtist.clear();
    ExifDateTime.clear();
    ExifWhitePoint.fill(0.0);
    ExifPrimaryChromaticities.fill(0.0);
    ExifYCbCrCoefficients.fill(0.0);
    ExifYCbCrPositioning = 0;
    ExifReferenceBlackWhite.fill(0.0);
    ExifCopyright.clear();
    ExifExposureTime = 0.0;
    ExifFNumber = 0.0;
    ExifExposureProgram = 0;
    ExifISOSpeedRatings.fill(0);
    ExifVersion.clear();
    ExifDateTimeOriginal.clear();
    ExifDateTimeDigitized.clear();
    ExifCompressedBitsPerPixel = 0.0;
    ExifShutterSpeedValue = 0.0;
    ExifApertureValue = 0.0;
    ExifBrightnessValue = 0.0;
    ExifExposureBiasValue = 0.0;
    ExifMaxApertureValue = 0.0;
    ExifSubjectDistance = 0.0;
    ExifMeteringMode = 0;
    ExifLightSource = 0;
    ExifFlash = 0;
    ExifFocalLength = 0.0;
    ExifSubsecTime.clear();
    ExifSubsecTimeOriginal.clear();
    ExifSubsecTimeDigitized.clear();
    ExifFlashpixVersion.clear();
    ExifColorSpace = 0;
    ExifPixelXDimension = 0;
    ExifPixelYDimension = 0;
    ExifRelatedSoundFile.clear();
    ExifFocalPlaneXResolution = 0.0;
    ExifFocalPlaneYResolution = 0.0;
    ExifFocalPlaneResolutionUnit = 0;
    ExifExposureIndex = 0.0;
    ExifSensingMethod = 0;
    ExifFileSource = 0;
    ExifSceneType = 0;
    ExifUserComment.clear();
    ExifUserCommentCode.clear();
    ExifMakerNote.Clear();
    ExifXPTitle.clear();
    ExifXPComment.clear();
    ExifXPAuthor.clear();
    ExifXPKeywords.clear();
    ExifXPSubject.clear();
}

// Section by section in the order of the fields. The page indexes go through SetFrameIndex in
// the order TIFF, GIF, DCX, ICO, CUR.
void TIOParamsVals::CopyFrom(const TIOParamsVals& Source) {
    if (&Source == this) return;
    copy_generic(*this, Source);
    copy_tiff(*this, Source);
    copy_gif(*this, Source);
    SetFrameIndex(Source.DcxImageIndex);
    copy_jpeg(*this, Source);
    copy_j2k_pcx_bmp(*this, Source);
    copy_ico_cur(*this, Source);
    copy_png_tga(*this, Source);
    copy_metadata(*this, Source);
    copy_exif(*this, Source);
    copy_avi_ps_pdf(*this, Source);
    copy_raw(*this, Source);
    copy_tables(*this, Source);
}

// Takes over choices about encoding, such as compression, quality, colour space and bit depth,
// plus the LZW coders. Size, DPI, page indexes, texts, EXIF details, palette and profiles stay the
// target's own, so options can be applied to an object that already describes another picture. No
// self-test is needed, as these are plain member assignments.
void TIOParamsVals::CopySaveOptions(const TIOParamsVals& Source) {
    const TIOParamsVals& s = Source;
    BitsPerSample = s.BitsPerSample;
    SamplesPerPixel = s.SamplesPerPixel;

    TiffCompression = s.TiffCompression;
    TiffPhotometric = s.TiffPhotometric;
    TiffPlanarConfig = s.TiffPlanarConfig;
    // Changes the target's ExifOrientation too, and unlike in CopyFrom no EXIF copy follows. If
    // Source has TiffOrientation 1 and ExifOrientation 6, the target ends with 1 in both.
    SetOrientation(s.TiffOrientation);
    TiffLzwDecoder = s.TiffLzwDecoder;
    TiffLzwEncoder = s.TiffLzwEncoder;
    TiffApplyOrientation = s.TiffApplyOrientation;
    TiffJpegQuality = s.TiffJpegQuality;
    TiffJpegColorSpace = s.TiffJpegColorSpace;
    TiffFillOrder = s.TiffFillOrder;

    // Of the GIF settings only these are copied; position, delay, transparency and disposal belong
    // to a particular frame and are left alone.
    GifInterlaced = s.GifInterlaced;
    GifLzwDecoder = s.GifLzwDecoder;
    GifLzwEncoder = s.GifLzwEncoder;

    JpegColorSpace = s.JpegColorSpace;
    JpegQuality = s.JpegQuality;
    JpegDctMethod = s.JpegDctMethod;
    JpegOptimizeCoding = s.JpegOptimizeCoding;
    JpegSmoothing = s.JpegSmoothing;
    JpegProgressive = s.JpegProgressive;

    J2kColorSpace = s.J2kColorSpace;
    J2kRate = s.J2kRate;
    J2kProgression = s.J2kProgression;

    PcxVersion = s.PcxVersion;
    PcxCompressed = s.PcxCompressed;

    BmpVersion = s.BmpVersion;
    BmpRleCompressed = s.BmpRleCompressed;

    PngInterlaced = s.PngInterlaced;
    PngFilter = s.PngFilter;
    PngCompressionLevel = s.PngCompressionLevel;

    TgaCompressed = s.TgaCompressed;
    TgaGrayscale = s.TgaGrayscale;
}

// Keeps three places in step: XDpi, its EXIF mirror and the attached picture. Assigning XDpi
// directly would leave the other two behind. The value is not checked, so zero or a negative
// number is stored and passed on as it is. Both null tests are needed, since an object may have no
// Owner and an Owner may have no attached picture.
void TIOParamsVals::SetXDpi(std::int32_t Value) {
    XDpi = Value;
    ExifXResolution = Value;
    if (Owner != nullptr && Owner->AttachedImaging() != nullptr)
        Owner->AttachedImaging()->SetDpiX(Value);
}

void TIOParamsVals::SetYDpi(std::int32_t Value) {
    YDpi = Value;
    ExifYResolution = Value;
    if (Owner != nullptr && Owner->AttachedImaging() != nullptr)
        Owner->AttachedImaging()->SetDpiY(Value);
}

namespace {
// Toward zero, kept inside 32 bits (a hostile resolution can be any double).
std::int32_t trunc_dpi(double v) {
    // Clamped in two steps, because converting a double straight to an integer type that cannot
    // hold it is undefined in C++. For example, 299.9 gives 299, while 1e12 fits into 64 bits and
    // is then cut to 2147483647.
    const std::int64_t t = platform::DoubleToInt64Clamped(v);
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(t, INT32_MIN, INT32_MAX));
}
}  // namespace

// The fraction is lost in the EXIF mirror as well: 72.5 leaves XDpi at 72 and ExifXResolution at
// 72.0. A caller that needs the exact figure there must assign ExifXResolution after this call.
void TIOParamsVals::SetXDpiFromDouble(double Value) { SetXDpi(trunc_dpi(Value)); }
void TIOParamsVals::SetYDpiFromDouble(double Value) { SetYDpi(trunc_dpi(Value)); }

// Gives all multi-page formats the same index, so a page can be chosen before the format is known.
// The index is not checked against any count.
void TIOParamsVals::SetFrameIndex(std::int32_t Index) {
    TiffImageIndex = Index;
    DcxImageIndex = Index;
    GifImageIndex = Index;
    IcoImageIndex = Index;
    CurImageIndex = Index;
}

// Covers TIFF, AVI and GIF only. DCX, ICO and CUR share the page index above but get no count
// here.
void TIOParamsVals::SetFrameCount(std::int32_t Count) {
    TiffImageCount = Count;
    AviFrameCount = Count;
    GifImageCount = Count;
}

void TIOParamsVals::SetLoadEmbeddedThumbnail(bool Value) {
    JpegLoadEmbeddedThumbnail = Value;
    RawLoadEmbeddedThumbnail = Value;
}

// The two fields stay equal only until ClearExif zeroes the EXIF one or code assigns either of
// them directly.
void TIOParamsVals::SetOrientation(std::int32_t Value) {
    TiffOrientation = Value;
    ExifOrientation = Value;
}

// Calling this creates an empty profile when there is none, and CopyFrom then treats it as
// present. To find out whether a picture has a profile, test the pointer instead. The reference is
// valid until SetDefaults, ClearReadInfo or a CopyFrom from a source without a profile frees the
// object.
TPxICC& TIOParamsVals::GetSourceProfile() {
    if (!SourceProfile) SourceProfile = std::make_unique<TPxICC>();
    return *SourceProfile;
}

TPxICC& TIOParamsVals::GetSrgbProfile() {
    // The sRGB data is loaded only on creation. A profile already there, such as one assigned by
    // CopyFrom, is returned unchanged.
    if (!SrgbProfile) {
        SrgbProfile = std::make_unique<TPxICC>();
        SrgbProfile->LoadSRGB();
    }
    return *SrgbProfile;
}

TPxImagingAnnot& TIOParamsVals::GetImagingAnnotations() {
    // As with the source profile, asking is enough to create an empty object, which CopyFrom would
    // then copy as existing annotations.
    if (!ImagingAnnotations) ImagingAnnotations = std::make_unique<TPxImagingAnnot>();
    return *ImagingAnnotations;
}

// Counts the used slots from the front and stops at the first width that is not positive, so
// entries behind a gap are ignored: widths 64, 32, 0, 16 give 2. Heights are not looked at. The
// bound is tested before the slot is read, so a full array gives kIcoSizeSlots without reading
// past its end.
int TIOParamsVals::IcoSizeCount() const {
    int n = 0;
    while (n < kIcoSizeSlots && IcoSizes[n].Width > 0) ++n;
    return n;
}

}  // namespace trovane
