#pragma once
// The first frames of AVI files, decoded through FFmpeg.

#include <string>

namespace trovane {

class TImagingIO;

// Opens the first video stream of an AVI file on the component (closing one already open)
// and answers its number of frames; 0 with the abort flag set when the file is no AVI the
// decoders take, has no frames or no frame rate.
int OpenAVIFile(TImagingIO& IO, const std::string& FileName);
// Reads frame Index of the open file into the component's picture (pxRGB24) with the frame
// count and the frame duration in milliseconds. An index outside the file does nothing; a
// frame that cannot be decoded sets the abort flag. Ends with the finish events.
void LoadAVIFrame(TImagingIO& IO, int Index);
void CloseAVIFile(TImagingIO& IO);

}  // namespace trovane
