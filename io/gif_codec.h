#pragma once
// The GIF reader and writer, and the memo that lets frame after frame be read from one walk.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "io/append_point.h"
#include "platform/stream.h"

namespace trovane {

class TPxBitmap;
class TPxMask;
struct TIOParamsVals;
struct TPxIOProgress;

// What one walk of a GIF's blocks learned, kept by a caller that reads frame after frame of the
// same bytes: where each frame's data end, and what the whole walk counted and collected. A
// later read then starts behind the frame before its own and stops behind its own frame.
struct TGifWalkMemo {
    struct Boundary {
        std::int64_t Position = 0;  // just past the frame's data terminator
        std::size_t Comments = 0;   // comment lines kept up to there
        std::int64_t CommentBytes = 0;
    };
    std::vector<Boundary> After;  // After[i]: behind frame i
    std::int32_t Count = 0;
    std::vector<std::string> Comments;
    std::int32_t Wanted = 0;  // the frame the recording walk decoded
    bool Complete = false;
};

// Reads frame GifImageIndex (0 = first) of the GIF at the stream's position into Bitmap at the
// frame's own size, fills the GIF parameters (screen, colours, position, delay, disposal,
// transparency, the comments of every frame) and sets Count to the frames of the file.
// pxBW1 for a black-then-white two-colour table, pxPalette8 with NativePixelFormat, else
// pxRGB24. The transparent pixels go into AlphaMask (made when null, reset when the frame has
// none) unless NoMask. An index past the last frame leaves Bitmap alone without an abort.
// Bad or truncated input, and a missing LZW decoder, set the abort flag.
// With a Memo of these same bytes the read resumes and ends where it says (the result is the
// same); an incomplete Memo is filled by the read when it ends without an abort.
void ReadGIF(platform::TStream& Stream, TPxBitmap& Bitmap, std::int32_t& Count,
             TIOParamsVals& Params, TPxIOProgress& Progress, bool ParamsOnly,
             std::unique_ptr<TPxMask>& AlphaMask, bool NoMask, TGifWalkMemo* Memo = nullptr);

// Writes Bitmap as a complete one-frame GIF at the stream's position: BitsPerSample bits of
// colour (1..8), the alpha channel as a reserved transparent index, a graphic control block
// (disposal 2, GifDelay), GifComments.
void WriteGIF(platform::TStream& Stream, TPxBitmap& Bitmap, TIOParamsVals& Params,
              TPxIOProgress& Progress);
// Creates (or empties) the file and writes it; raises platform::EFCreateError.
void WriteGIFFile(const std::string& FileName, TPxBitmap& Bitmap, TIOParamsVals& Params,
                  TPxIOProgress& Progress);

// Rewrites the GIF in Stream (from its position) with Bitmap inserted as frame GifImageIndex
// (0 first, the frame count appends) with its own colour table. Answers the frames afterwards.
// Nothing is changed, and 0 is answered with the abort flag set, when the stream holds no GIF,
// the file is damaged, an index past the end inserts nothing or a coder is missing.
int InsertGIFFrameStream(platform::TStream& Stream, TPxBitmap& Bitmap, TIOParamsVals& Params,
                         TPxIOProgress& Progress);
// The same on a file, opened for reading and writing; raises platform::EFOpenError.
int InsertGIFFrameFile(const std::string& FileName, TPxBitmap& Bitmap, TIOParamsVals& Params,
                       TPxIOProgress& Progress);

// Rewrites the file with version 89a, the given logical screen and a NETSCAPE2.0 loop block
// (LoopCount 0: endless) right after the global colour table, taking the place of one that
// stood there. A file that is not a GIF is left alone. False when nothing was written.
bool SetGIFScreenAndLoop(const std::string& FileName, std::uint16_t LoopCount,
                         std::int32_t ScreenWidth, std::int32_t ScreenHeight);

// Copies every frame but frame Index; with Save the copy replaces the file. Answers the frames
// copied (Index -1: the frames of the file); 0 for a file that is not a GIF.
int RemoveGIFFrame(const std::string& FileName, std::int32_t Index, bool Save);

// The layout of a GIF, as the next appended frame needs it: the frame count, where the last
// frame's data ends and what follows it. False (Point emptied) unless the file is a GIF whose
// every block is whole, with an endless NETSCAPE2.0 loop block right after the global table
// and only extensions between the last frame and the trailer, which ends the file: then
// appending a frame and setting the screen comes down to writing the frame and the header.
bool FindGIFAppendPointBytes(const std::uint8_t* Data, std::int64_t Size, TPxAppendPoint& Point);
// Appends Bitmap as the frame after the last one of the GIF in Stream whose layout Point holds,
// and sets the logical screen: the same bytes as InsertGIFFrameStream with GifImageIndex at the
// frame count followed by SetGIFScreenAndLoop(0, ScreenWidth, ScreenHeight), but only the new
// frame, the blocks after it and the header are written. Answers the frames afterwards and
// moves Point on. On a failure (abort flag; 0 answered) nothing is written, or what was written
// is taken back; where even that fails, Point.Pages becomes 0 and the file is not to be used.
int AppendGIFFrameStream(platform::TStream& Stream, TPxBitmap& Bitmap, TIOParamsVals& Params,
                         TPxIOProgress& Progress, std::int32_t ScreenWidth,
                         std::int32_t ScreenHeight, TPxAppendPoint& Point);

// The same walks on bytes in memory (the file routines read the whole file first). Out
// receives the new file; false when the input is not a GIF or is damaged.
bool SetGIFScreenAndLoopBytes(const std::uint8_t* Data, std::int64_t Size, std::uint16_t LoopCount,
                              std::int32_t ScreenWidth, std::int32_t ScreenHeight,
                              std::string& Out);
int RemoveGIFFrameBytes(const std::uint8_t* Data, std::int64_t Size, std::int32_t Index,
                        std::string* Out);

}  // namespace trovane
