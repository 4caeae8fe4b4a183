#include "io/lib/document_images.h"

#include "io/ccitt_fax.h"
#include "io/io_params.h"
#include "io/lib/jpeg_codec.h"
#include "picture/bitmap.h"
#include "picture/io_progress.h"
#include "platform/stream.h"

namespace trovane {

bool EncodeFaxImage(const TPxBitmap& Bitmap, bool G4, std::vector<std::uint8_t>& Out,
                    TPxIOProgress& Progress) {
    const auto coder = G4 ? WriteG4FaxRow : WriteG3Fax2DRow;
    platform::TMemoryStream m;
    std::uint8_t pending_byte = 0;
    std::int32_t pending_bits = 0;
    std::vector<std::uint8_t> reference;
    bool local_abort = false;
    bool& aborting = Progress.AbortFlag != nullptr ? *Progress.AbortFlag : local_abort;
    const int width = Bitmap.Width();
    // The coders take a set bit for black: the rows are inverted first, so that white runs
    // are coded as white (coding the negative costs about 5 % more on a text page).
    std::vector<std::uint8_t> row(static_cast<std::size_t>(Bitmap.RowLen()));
    for (int y = 0; y < Bitmap.Height(); ++y) {
        const std::uint8_t* src = Bitmap.ScanLine(y);
        for (std::size_t i = 0; i < row.size(); ++i) row[i] = static_cast<std::uint8_t>(~src[i]);
        coder(row.data(), width, m, pending_byte, pending_bits, reference, aborting, 1);
    }
    coder(nullptr, width, m, pending_byte, pending_bits, reference, aborting, 1);
    // The Group 3 coder leaves the bits after its last EOL pending.
    if (pending_bits > 0) m.WriteBuffer(&pending_byte, 1);
    const auto* p = static_cast<const std::uint8_t*>(m.Memory());
    Out.insert(Out.end(), p, p + m.Size());
    return true;
}

bool EncodeDocumentJpeg(TPxBitmap& Bitmap, TIOParamsVals& Params, TPxIOProgress& Progress,
                        std::vector<std::uint8_t>& Out, bool& Gray) {
    const TPxJpegColorSpace asked = Params.JpegColorSpace;
    if (asked == pxjcCmyk || asked == pxjcYCbCrK) Params.JpegColorSpace = pxjcYCbCr;
    Gray = Params.JpegColorSpace == pxjcGray;
    platform::TMemoryStream m;
    try {
        WriteJPEGStream(m, Bitmap, Params, Progress);
    } catch (...) {
        Params.JpegColorSpace = asked;
        throw;
    }
    Params.JpegColorSpace = asked;
    if (Progress.Aborted()) return false;
    const auto* p = static_cast<const std::uint8_t*>(m.Memory());
    Out.insert(Out.end(), p, p + m.Size());
    return true;
}

}  // namespace trovane
