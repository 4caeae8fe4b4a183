#pragma once
// The last step of a page (Save_file): the overwrite question, the output format's options, the
// write.

#include <cstdint>
#include <functional>
#include <string>

#include "picture/types.h"

namespace trovane {

class TImagingIO_new;
class TMainSettings;
class TPxBitmap;
struct TIOParamsVals;
struct TLogMessages;

// The four buttons of the overwrite prompt; closing the prompt by its close box is oaNo.
enum TOverwriteAnswer : std::uint8_t { oaYes = 0, oaNo = 1, oaYesForAll = 2, oaNoForAll = 3 };

// What the overwrite prompt remembers between questions. The run clears YesForAll and
// NoForAll at its start; Skip keeps the last answer.
struct TOverwritePrompt {
    bool Skip = false;
    bool YesForAll = false;
    bool NoForAll = false;
    void Answer(TOverwriteAnswer A);
};

// Everything the last step of a page works with: the run's picture and reader/writer, the
// settings, the prompt and the log.
struct TSaveContext {
    TPxBitmap& Bitmap;
    TImagingIO_new& IO;
    const TMainSettings& Settings;
    TOverwritePrompt& Prompt;
    const TLogMessages& Messages;
    // Shows the question modally and answers it.
    std::function<TOverwriteAnswer(const std::string& Question)> Ask;
    std::function<void(const std::string& Line)> Log;

    // The page with its own colours beside its alpha channel (empty or null without one):
    // written in Bitmap's place when the output keeps the alpha.
    TPxBitmap* SourceColours = nullptr;

    // The answer for the first page of the current target holds for the pages added to it.
    bool TargetDeclined = false;
    // Out: the last Save_file wrote FileName (not declined, not failed).
    bool Written = false;
};

// Asks before an existing DisplayName is replaced (first page only), brings the picture to
// the colour depth of the settings, writes the output format's options into the writer
// parameters, saves FileName through the writer and logs the outcome. PageIndex 0 starts a
// file, a larger one adds a page to the GIF, TIFF or PDF file being written.
// Result: 0 written or declined, 1 the writer refused or failed. A failure in the colour
// reduction is passed on.
// The output formats whose writers can store an alpha channel (which pages keep it is decided
// when each is saved).
bool FormatMayKeepAlpha(const std::string& Ext);

// The log line of a save that failed: " Could not save the file: NAME (why)", the reason being
// the stop, a picture too large for the format or the system's text; none when nothing is known.
std::string SaveFailedLine(const TLogMessages& Messages, const std::string& Name,
                           const TImagingIO_new& IO, bool Stopped);

int Save_file(TSaveContext& Ctx, const std::string& FileName, const std::string& DisplayName,
              int PageIndex, int PageCount);

// BitsPerSample and SamplesPerPixel of Params from a colour count.
void Set_Optimum_Colors(TIOParamsVals& Params, int Count);

// The colours a picture uses, in any pixel format (palette and grey pictures are counted as
// their distinct colours, not as 0).
int CountPictureColors(TPxBitmap& Bitmap);

// Whether every pixel of the picture is pure black or pure white.
bool IsBlackAndWhite(const TPxBitmap& Bitmap);

// The GIF and PNG transparent colour: with Auto the bottom-left pixel's colour; otherwise the
// colour of the first pixel (columns outer, rows inner) nearest to Wanted by the sum of
// channel differences. Wanted itself for an empty picture.
TRGB ChooseTransparentColor(const TPxBitmap& Bitmap, bool Auto, TRGB Wanted);

}  // namespace trovane
