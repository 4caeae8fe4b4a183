#pragma once
// What the next page appended to a GIF or TIFF file needs to know of the file, kept between the
// pages of one target: each page is then written without reading what the file holds, so the
// thousandth page costs what the second did.

#include <cstdint>
#include <string>

namespace trovane {

struct TPxAppendPoint {
    // Pages (frames) in the file; 0 when nothing is known and the file must be walked.
    int Pages = 0;
    // TIFF: the offset of the last directory's next-directory field. GIF: the offset where the
    // last frame's data ends, which is where the next frame goes.
    std::int64_t At = 0;
    // GIF: the bytes from At to the end of the file (the blocks after the last frame and the
    // trailer); they follow the new frame.
    std::string Tail;
};

}  // namespace trovane
