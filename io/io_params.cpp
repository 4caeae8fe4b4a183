/*
 * Resets, clears and copies the settings and metadata that go with an image, and keeps values that
 * are stored twice in step. The setters for DPI, orientation, page index and embedded thumbnail
 * write one value to several fields, so their order against plain assignments matters: a later
 * ClearExif or EXIF copy replaces the mirrored value. The DPI setters also reach through Owner to
 * the attached picture. Profiles, annotations and the EXIF thumbnail sit behind owning pointers
 * where null means absent, and the getters for profiles and annotations create the object on first
 * use.
 */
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

// Owner has to be stored before SetDefaults runs, because the reset asks it for its bitmap and its
// attached picture. An Owner that builds this object in its own constructor must already be able
// to answer both calls.
TIOParamsVals::TIOParamsVals(TImagingIO* Owner_) : Owner(Owner_) { SetDefaults(); }

// Defined in this file because destroying the unique_ptr members needs their complete types, which
// the includes above supply.
TIOParamsVals::~TIOParamsVals() = default;

// Without an Owner, Width, Height, XDpi and YDpi keep their former values. With one, the reset is
// also visible outside this object, as the DPI setters pass the default on to the attached
// picture.
void TIOParamsVals::SetDefaults() {
    Palette.clear();
    PaletteCount = 0;
    FileName.clear();
    FileFormat = fidNone;
    BitsPerSample = 8;
    SamplesPerPixel = 3;
    NativePixelFormat = false;

    if (Owner != nullptr) {
        // An Owner without a bitmap leaves Width and Height as they were; they are not set to
        // zero.
        if (platform::TBitmap* vcl = Owner->GetVclBitmap()) {
            Width = vcl->Width();
            Height = vcl->Height();
        }
        // The setter also writes 300 into ExifXResolution, which lasts only until ClearExif near
        // the end.
        SetXDpi(DefaultDpiX);
        SetYDpi(DefaultDpiY);
    }

    GifVersion = "GIF89a";
    SetFrameIndex(0);
    GifLeft = 0;
    GifTop = 0;
    GifDelay = 0;
    GifHasTransparency = false;
    GifTransparentColor = TRGB{0, 0, 0};
    GifInterlaced = false;
    GifScreenWidth = 0;
    GifScreenHeight = 0;
    GifBackgroundColor = TRGB{0, 0, 0};
    GifAspectByte = 0;
    GifDisposal = 0;
    GifImageCount = 0;
    // A coder set on this object alone is lost in a reset, as the hook values are put back here
    // and for TIFF below.
    GifLzwDecoder = GifLzwDecodeHook;
    GifLzwEncoder = GifLzwEncodeHook;
    GifComments.clear();

    // Leaves out the orientation and the LZW coders of TIFF, which are set further down.
    set_tiff_defaults();
    DcxImageIndex = 0;
    set_jpeg_defaults();

    J2kColorSpace = pxkcRgb;
    J2kRate = 1.0;
    J2kProgression = pxkpLrcp;

    BmpVersion = pxbvWin3;
    BmpRleCompressed = false;

    PcxVersion = 5;
    PcxCompressed = true;

    IcoImageIndex = 0;
    IcoBackgroundColor = TRGB{255, 255, 255};
    // Clearing all slots first matters: IcoSizeCount counts from the front until a width is not
    // positive, so sizes left over from a longer list would be counted again behind the new first
    // entry.
    IcoSizes.fill(TIcoSize{});
    IcoBitCounts.fill(0);
    IcoSizes[0] = TIcoSize{64, 64};
    IcoBitCounts[0] = 8;

    CurImageIndex = 0;
    CurHotSpotX = 0;
    CurHotSpotY = 0;
    CurBackgroundColor = TRGB{255, 255, 255};

    PngInterlaced = false;
    PngBackgroundColor = TRGB{0, 0, 0};
    PngFilter = pxpfNone;
    PngCompressionLevel = 5;
    PngTextKeys.clear();
    PngTextValues.clear();

    TgaXOrigin = 0;
    TgaYOrigin = 0;
    TgaCompressed = true;
    TgaImageId.clear();
    TgaAuthor.clear();
    TgaDate =
        static_cast<platform::TDateTime>(platform::Trunc(platform::Now()));  // today, midnight
    TgaJobName.clear();
    TgaKeyColor = TRGB{0, 0, 0};
    TgaAspectRatio = 1.0;
    TgaGamma = 2.2;
    TgaGrayscale = false;

    AviFrameCount = 0;
    AviFrameDelay = 0;
    IptcRecords.Clear();
    PnmComments.clear();

    // In TIFF and EXIF, 1 is the upright orientation, with row 0 at the top and column 0 at the
    // left.
    SetOrientation(1);
    TiffLzwDecoder = TiffLzwDecodeHook;
    TiffLzwEncoder = TiffLzwEncodeHook;
    SetFrameIndex(0);

    // After the DPI and the orientation: a reset object has ExifOrientation 0 and EXIF
    // resolutions 0.0 while TiffOrientation is 1 and XDpi / YDpi hold the default.
    ClearExif();

    PsPaperWidth = 595;
    PsPaperHeight = 842;
    PsCompression = pxpsG4Fax;
    PsTitle = "No Title";

    PdfPaperWidth = 595;
    PdfPaperHeight = 842;
    PdfCompression = pxpcG4Fax;
    PdfTitle.clear();
    PdfAuthor.clear();
    PdfSubject.clear();
    PdfKeywords.clear();
    PdfCreator.clear();
    PdfProducer.clear();

    // Frees the objects, so references obtained earlier from the three getters are no longer valid
    // after a reset.
    ImagingAnnotations.reset();
    SourceProfile.reset();
    SrgbProfile.reset();

    RawHalfSize = false;
    RawGamma = 0.6;
    RawBrightness = 1.0;
    RawRedScale = 1.0;
    RawBlueScale = 1.0;
    RawQuickInterpolate = true;
    RawAutoWhiteBalance = false;
    RawCameraWhiteBalance = false;
    RawFourColorRgb = false;
    RawCameraName.clear();
    RawLoadEmbeddedThumbnail = false;
    RawMatchThumbnailColors = false;
}

// Sets TiffImageIndex by itself, not through SetFrameIndex. Used alone it would leave the TIFF
// index out of step with the other four; SetDefaults calls SetFrameIndex as well.
void TIOParamsVals::set_tiff_defaults() {
    TiffCompression = pxtcNone;
    TiffImageIndex = 0;
    TiffPhotometric = pxtpRgb;
    TiffPlanarConfig = 1;
    TiffXPosition = 0;
    TiffYPosition = 0;
    TiffDocumentName.clear();
    TiffImageDescription.clear();
    TiffPageName.clear();
    TiffPageNumber = 0;
    TiffPageTotal = 0;
    TiffApplyOrientation = false;
    TiffJpegQuality = 80;
    TiffJpegColorSpace = pxjcYCbCr;
    TiffImageCount = 0;
    TiffFillOrder = 1;
}

void TIOParamsVals::set_jpeg_defaults() {
    JpegColorSpace = pxjcYCbCr;
    JpegQuality = 80;
    JpegDctMethod = pxjdIntegerSlow;
    JpegOptimizeCoding = false;
    JpegSmoothing = 0;
    JpegProgressive = false;
    JpegScale = pxjsFull;
    JpegMarkers.Clear();
    JpegScaleUsed = 1;
    JpegWarningCount = 0;
    JpegLastWarning = 0;
    JpegOriginalWidth = 0;
    JpegOriginalHeight = 0;
    JpegApplyOrientation = false;
    // Clears the raw flag too, since the setter writes both.
    SetLoadEmbeddedThumbnail(false);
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

// Owner is not taken over: this object stays with its own, and the DPI setters below update the
// picture attached to that Owner. The setters write EXIF and raw fields as a side effect, so the
// plain copies of those fields have to come after them.
void TIOParamsVals::CopyFrom(const TIOParamsVals& Source) {
    // Copying onto itself must stop here, because Palette.assign further down may not be given
    // iterators into the vector it is changing.
    if (&Source == this) return;
    const TIOParamsVals& s = Source;

    BitsPerSample = s.BitsPerSample;
    FileName = s.FileName;
    SamplesPerPixel = s.SamplesPerPixel;
    Width = s.Width;
    Height = s.Height;
    // Overwrites ExifXResolution for the moment; the EXIF block below then restores Source's own
    // figure. With XDpi 300 and ExifXResolution 72.0 in Source, the field is 300.0 after this line
    // and 72.0 at the end. Moving the EXIF block above this line would lose the 72.0.
    SetXDpi(s.XDpi);
    SetYDpi(s.YDpi);
    FileFormat = s.FileFormat;

    TiffCompression = s.TiffCompression;
    // Writes all five page indexes, so the value lasts only until the next such call below. A
    // Source whose indexes were set through SetFrameIndex has them all equal and loses nothing.
    SetFrameIndex(s.TiffImageIndex);
    TiffPhotometric = s.TiffPhotometric;
    TiffPlanarConfig = s.TiffPlanarConfig;
    TiffXPosition = s.TiffXPosition;
    TiffYPosition = s.TiffYPosition;
    TiffDocumentName = s.TiffDocumentName;
    TiffImageDescription = s.TiffImageDescription;
    TiffPageName = s.TiffPageName;
    TiffPageNumber = s.TiffPageNumber;
    TiffPageTotal = s.TiffPageTotal;
    // Sets ExifOrientation as well, until the EXIF block gives it Source's separate value.
    SetOrientation(s.TiffOrientation);
    TiffLzwDecoder = s.TiffLzwDecoder;
    TiffLzwEncoder = s.TiffLzwEncoder;
    TiffApplyOrientation = s.TiffApplyOrientation;
    TiffJpegQuality = s.TiffJpegQuality;
    TiffJpegColorSpace = s.TiffJpegColorSpace;
    TiffImageCount = s.TiffImageCount;
    TiffFillOrder = s.TiffFillOrder;

    GifVersion = s.GifVersion;
    SetFrameIndex(s.GifImageIndex);
    GifLeft = s.GifLeft;
    GifTop = s.GifTop;
    GifDelay = s.GifDelay;
    GifHasTransparency = s.GifHasTransparency;
    GifTransparentColor = s.GifTransparentColor;
    GifInterlaced = s.GifInterlaced;
    GifScreenWidth = s.GifScreenWidth;
    GifScreenHeight = s.GifScreenHeight;
    GifBackgroundColor = s.GifBackgroundColor;
    GifAspectByte = s.GifAspectByte;
    GifComments = s.GifComments;
    GifDisposal = s.GifDisposal;
    GifLzwDecoder = s.GifLzwDecoder;
    GifLzwEncoder = s.GifLzwEncoder;
    GifImageCount = s.GifImageCount;

    SetFrameIndex(s.DcxImageIndex);

    JpegColorSpace = s.JpegColorSpace;
    JpegQuality = s.JpegQuality;
    JpegDctMethod = s.JpegDctMethod;
    JpegOptimizeCoding = s.JpegOptimizeCoding;
    JpegSmoothing = s.JpegSmoothing;
    JpegProgressive = s.JpegProgressive;
    JpegScale = s.JpegScale;
    JpegMarkers.Assign(&s.JpegMarkers);
    JpegScaleUsed = s.JpegScaleUsed;
    JpegWarningCount = s.JpegWarningCount;
    JpegLastWarning = s.JpegLastWarning;
    JpegOriginalWidth = s.JpegOriginalWidth;
    JpegOriginalHeight = s.JpegOriginalHeight;
    JpegApplyOrientation = s.JpegApplyOrientation;
    // Also changes RawLoadEmbeddedThumbnail, which gets Source's own value in the raw block. That
    // block must therefore stay below this call.
    SetLoadEmbeddedThumbnail(s.JpegLoadEmbeddedThumbnail);

    J2kColorSpace = s.J2kColorSpace;
    J2kRate = s.J2kRate;
    J2kProgression = s.J2kProgression;

    PcxVersion = s.PcxVersion;
    PcxCompressed = s.PcxCompressed;

    BmpVersion = s.BmpVersion;
    BmpRleCompressed = s.BmpRleCompressed;

    SetFrameIndex(s.IcoImageIndex);
    IcoBackgroundColor = s.IcoBackgroundColor;
    // The last of the five index copies: every page index ends equal to Source's CUR index.
    SetFrameIndex(s.CurImageIndex);
    CurHotSpotX = s.CurHotSpotX;
    CurHotSpotY = s.CurHotSpotY;
    CurBackgroundColor = s.CurBackgroundColor;

    PngInterlaced = s.PngInterlaced;
    PngBackgroundColor = s.PngBackgroundColor;
    PngFilter = s.PngFilter;
    PngCompressionLevel = s.PngCompressionLevel;
    PngTextKeys = s.PngTextKeys;
    PngTextValues = s.PngTextValues;

    TgaXOrigin = s.TgaXOrigin;
    TgaYOrigin = s.TgaYOrigin;
    TgaCompressed = s.TgaCompressed;
    TgaImageId = s.TgaImageId;
    TgaAuthor = s.TgaAuthor;
    TgaDate = s.TgaDate;
    TgaJobName = s.TgaJobName;
    TgaKeyColor = s.TgaKeyColor;
    TgaAspectRatio = s.TgaAspectRatio;
    TgaGamma = s.TgaGamma;
    TgaGrayscale = s.TgaGrayscale;

    IptcRecords.Assign(&s.IptcRecords);
    // The getter creates the target's annotations if there are none yet. A null in Source is
    // copied as a null, so old annotations do not survive.
    if (s.ImagingAnnotations)
        GetImagingAnnotations().CopyFrom(*s.ImagingAnnotations);
    else
        ImagingAnnotations.reset();
    PnmComments = s.PnmComments;

    ExifPresent = s.ExifPresent;
    // The absence of a thumbnail is copied too: a stale one would be written with the next file.
    if (s.ExifThumbnail) {
        // An existing thumbnail object is reused, so pointers to it stay valid; a new one is made
        // only when there is none to assign to.
        if (!ExifThumbnail) ExifThumbnail = std::make_unique<TPxBitmap>();
        ExifThumbnail->Assign(*s.ExifThumbnail);
    } else {
        ExifThumbnail.reset();
    }
    ExifImageDescription = s.ExifImageDescription;
    ExifMake = s.ExifMake;
    ExifModel = s.ExifModel;
    ExifOrientation = s.ExifOrientation;
    ExifXResolution = s.ExifXResolution;
    ExifYResolution = s.ExifYResolution;
    ExifResolutionUnit = s.ExifResolutionUnit;
    ExifSoftware = s.ExifSoftware;
    ExifArtist = s.ExifArtist;
    ExifDateTime = s.ExifDateTime;
    ExifWhitePoint = s.ExifWhitePoint;
    ExifPrimaryChromaticities = s.ExifPrimaryChromaticities;
    ExifYCbCrCoefficients = s.ExifYCbCrCoefficients;
    ExifYCbCrPositioning = s.ExifYCbCrPositioning;
    ExifReferenceBlackWhite = s.ExifReferenceBlackWhite;
    ExifCopyright = s.ExifCopyright;
    ExifExposureTime = s.ExifExposureTime;
    ExifFNumber = s.ExifFNumber;
    ExifExposureProgram = s.ExifExposureProgram;
    for (int i = 0; i < 2; ++i) SetExifISOSpeedRating(i, s.GetExifISOSpeedRating(i));
    ExifVersion = s.ExifVersion;
    ExifDateTimeOriginal = s.ExifDateTimeOriginal;
    ExifDateTimeDigitized = s.ExifDateTimeDigitized;
    ExifCompressedBitsPerPixel = s.ExifCompressedBitsPerPixel;
    ExifShutterSpeedValue = s.ExifShutterSpeedValue;
    ExifApertureValue = s.ExifApertureValue;
    ExifBrightnessValue = s.ExifBrightnessValue;
    ExifExposureBiasValue = s.ExifExposureBiasValue;
    ExifMaxApertureValue = s.ExifMaxApertureValue;
    ExifSubjectDistance = s.ExifSubjectDistance;
    ExifMeteringMode = s.ExifMeteringMode;
    ExifLightSource = s.ExifLightSource;
    ExifFlash = s.ExifFlash;
    ExifFocalLength = s.ExifFocalLength;
    ExifSubsecTime = s.ExifSubsecTime;
    ExifSubsecTimeOriginal = s.ExifSubsecTimeOriginal;
    ExifSubsecTimeDigitized = s.ExifSubsecTimeDigitized;
    ExifFlashpixVersion = s.ExifFlashpixVersion;
    ExifColorSpace = s.ExifColorSpace;
    ExifPixelXDimension = s.ExifPixelXDimension;
    ExifPixelYDimension = s.ExifPixelYDimension;
    ExifRelatedSoundFile = s.ExifRelatedSoundFile;
    ExifFocalPlaneXResolution = s.ExifFocalPlaneXResolution;
    ExifFocalPlaneYResolution = s.ExifFocalPlaneYResolution;
    ExifFocalPlaneResolutionUnit = s.ExifFocalPlaneResolutionUnit;
    ExifExposureIndex = s.ExifExposureIndex;
    ExifSensingMethod = s.ExifSensingMethod;
    ExifFileSource = s.ExifFileSource;
    ExifSceneType = s.ExifSceneType;
    ExifUserComment = s.ExifUserComment;
    ExifUserCommentCode = s.ExifUserCommentCode;
    ExifMakerNote.Assign(s.ExifMakerNote);
    ExifXPTitle = s.ExifXPTitle;
    ExifXPComment = s.ExifXPComment;
    ExifXPAuthor = s.ExifXPAuthor;
    ExifXPKeywords = s.ExifXPKeywords;
    ExifXPSubject = s.ExifXPSubject;

    AviFrameCount = s.AviFrameCount;
    AviFrameDelay = s.AviFrameDelay;

    PsPaperWidth = s.PsPaperWidth;
    PsPaperHeight = s.PsPaperHeight;
    PsCompression = s.PsCompression;
    PsTitle = s.PsTitle;

    PdfPaperWidth = s.PdfPaperWidth;
    PdfPaperHeight = s.PdfPaperHeight;
    PdfCompression = s.PdfCompression;
    PdfTitle = s.PdfTitle;
    PdfAuthor = s.PdfAuthor;
    PdfSubject = s.PdfSubject;
    PdfKeywords = s.PdfKeywords;
    PdfCreator = s.PdfCreator;
    PdfProducer = s.PdfProducer;

    RawHalfSize = s.RawHalfSize;
    RawGamma = s.RawGamma;
    RawBrightness = s.RawBrightness;
    RawRedScale = s.RawRedScale;
    RawBlueScale = s.RawBlueScale;
    RawQuickInterpolate = s.RawQuickInterpolate;
    RawAutoWhiteBalance = s.RawAutoWhiteBalance;
    RawCameraWhiteBalance = s.RawCameraWhiteBalance;
    RawFourColorRgb = s.RawFourColorRgb;
    RawCameraName = s.RawCameraName;
    RawLoadEmbeddedThumbnail = s.RawLoadEmbeddedThumbnail;
    RawMatchThumbnailColors = s.RawMatchThumbnailColors;

    // PaletteCount entries, never more than Source holds.
    const std::size_t n = std::min<std::size_t>(
        static_cast<std::size_t>(std::max(s.PaletteCount, 0)), s.Palette.size());
    // A negative PaletteCount was raised to 0 before the cast to size_t, which would otherwise
    // have made it a huge number. With a count of 16 and 256 entries in Source, n is 16 and the
    // other 240 entries are left behind.
    Palette.assign(s.Palette.begin(), s.Palette.begin() + static_cast<std::ptrdiff_t>(n));
    // An empty palette in Source gives a count of 0, whatever Source's own count says.
    PaletteCount = s.Palette.empty() ? 0 : s.PaletteCount;
    IcoSizes = s.IcoSizes;
    IcoBitCounts = s.IcoBitCounts;

    // A missing profile is copied as missing. Calling GetSourceProfile without this test would
    // create an empty one that later looks like a profile that is present.
    if (s.SourceProfile)
        GetSourceProfile().Assign(*s.SourceProfile);
    else
        SourceProfile.reset();
    if (s.SrgbProfile) {
        // Created directly and not through GetSrgbProfile, which would load the sRGB data only for
        // Assign to replace it.
        if (!SrgbProfile) SrgbProfile = std::make_unique<TPxICC>();
        SrgbProfile->Assign(*s.SrgbProfile);
    } else {
        SrgbProfile.reset();
    }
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
