#pragma once
// Files of several pictures: the animated GIF composed frame by frame, frames and pages
// inserted into existing GIF and TIFF files, the page counters of GIF, TIFF, DCX and icon
// files, and the PDF (and PostScript) document written page by page on one component.
//
// The GIF half lives here and in the GIF codec. The TIFF, DCX, icon, PDF and PostScript
// halves reach their codecs through their rows of the codec table (io/codec_table.h), whose
// page and document routines those codecs put in from their own files; a format whose routine
// is missing makes the call fail through the component's abort flag (the counters answer 0).

#include <string>

#include "io/append_point.h"
#include "io/codec_table.h"
#include "io/imaging_io.h"

namespace trovane {

// ---- GIF ----

// The front end's GIF reader: frame GifImageIndex composed as the animation shows it (frames
// 0 to the wanted one drawn in turn onto the logical screen, disposal 2 clearing the previous
// frame's rectangle to the background, transparent pixels left alone). A file of one frame
// gives that frame at its own size and format, its transparency as the alpha channel. With
// Args.ParamsOnly only the parameters of the frame are read. Args.PageCount := the frames of
// the file; GifImageIndex keeps its value. An abort in a frame leaves the composition of the
// frames before it (or the picture as it was when frame 0 failed).
void LoadGIFCore(platform::TStream& Stream, TPxBitmap& Bitmap, TIOParamsVals& Params,
                 TPxIOProgress& Progress, TPxReadArgs& Args);

// Inserts the working picture as frame GifImageIndex of the existing GIF file, then (unless
// the abort flag is set) rewrites its logical screen, grown to hold the frame, and an endless
// loop block. Answers the frames afterwards; 0 with the abort flag set when nothing was done
// (the file is then left as it was).
int InsertGIFFrame(TImagingIO& IO, const std::string& FileName);
// Appending to one GIF or TIFF target page after page (the conversion run): Find learns what the
// next page needs of the file once; Append then adds the working picture after the last page
// with the same bytes as InsertGIFFrame (GifImageIndex at the frame count) or InsertTIFFPage
// (TiffImageIndex at or past the page count), without reading what the file holds, and moves
// Point on. Find answers false when the file cannot be appended to that way (the caller inserts
// instead); Append refuses (abort flag, 0) an unknown Point or an index elsewhere, and on a
// failure leaves the file as it was, or sets Point.Pages to 0 when even that failed. Files that
// cannot be opened raise platform::EFOpenError.
bool FindGIFAppendPoint(const std::string& FileName, TPxAppendPoint& Point);
int AppendGIFFrame(TImagingIO& IO, const std::string& FileName, TPxAppendPoint& Point);

// Frames of a GIF file; 0 for a file that is not a GIF or cannot be read. Never raises.
int CountGIFFrames(const std::string& FileName);

// ---- TIFF, DCX and icon files ----

// Adds the working picture (made pxRGB24 unless pxRGB24 or pxBW1) as page TiffImageIndex of
// the existing TIFF file through the TIFF codec's page inserter. Answers the pages
// afterwards, 0 when nothing was done. A file that cannot be opened raises
// platform::EFOpenError with the abort flag set.
int InsertTIFFPage(TImagingIO& IO, const std::string& FileName);
bool FindTIFFAppendPoint(const std::string& FileName, TPxAppendPoint& Point);
int AppendTIFFPage(TImagingIO& IO, const std::string& FileName, TPxAppendPoint& Point);
// Pictures in the file through the format's stream counter (0 without one). A file that
// cannot be opened raises platform::EFOpenError.
int CountTIFFPages(const std::string& FileName);
int CountDCXPages(const std::string& FileName);
int CountICOImages(const std::string& FileName);

// ---- PDF and PostScript documents ----

// Creates (or empties) FileName and opens a PDF document on it, kept on the component; a
// document still open is finished first. A file that cannot be created raises
// platform::EFCreateError; no PDF writer sets the abort flag.
void BeginPDFDocument(TImagingIO& IO, const std::string& FileName);
// Adds the working picture (made pxRGB24 unless pxRGB24 or pxBW1) as one page with the
// parameters' PDF options. Without an open document or a writer: the abort flag.
void AddPDFPage(TImagingIO& IO);
// Writes the document's closing parts and closes the file. Without an open document it only
// frees a stream left behind.
void EndPDFDocument(TImagingIO& IO);
// Finishes an open PostScript document (its trailer) and closes its file.
void ClosePSDocument(TImagingIO& IO);
// True while a document of that kind is open on the component.
bool PDFDocumentIsOpen(const TImagingIO& IO);
bool PSDocumentIsOpen(const TImagingIO& IO);

}  // namespace trovane
