/*
 * Sends each row of the bitmap, top to bottom, through one of two CCITT row coders into a memory
 * stream, then appends the bytes to the caller's vector. The pending bits and the reference row
 * pass from call to call, so rows must be coded in order.
 */
#include "io/lib/fax_image.h"

#include "io/ccitt_fax.h"
#include "picture/bitmap.h"
#include "picture/io_progress.h"
#include "platform/stream.h"

namespace trovane {

bool EncodeFaxImage(const TPxBitmap& Bitmap, bool G4, std::vector<std::uint8_t>& Out, TPxIOProgress& Progress) {
    const auto coder = G4 ? WriteG4FaxRow : WriteG3Fax2DRow;
    platform::TMemoryStream m;
    std::uint8_t pending_byte = 0;
    std::int32_t pending_bits = 0;
    std::vector<std::uint8_t> reference;
    bool local_abort = false;
    // Falls back on a local flag, so the coder has a valid reference when Progress carries none.
    bool& aborting = Progress.AbortFlag != nullptr ? *Progress.AbortFlag : local_abort;
    const int width = Bitmap.Width();
    for (int y = 0; y < Bitmap.Height(); ++y)
        coder(Bitmap.ScanLine(y), width, m, pending_byte, pending_bits, reference, aborting, 1);
    coder(nullptr, width, m, pending_byte, pending_bits, reference, aborting, 1);
    // The Group 3 coder leaves the bits after its last EOL pending.
    if (pending_bits > 0) m.WriteBuffer(&pending_byte, 1);
    const auto* p = static_cast<const std::uint8_t*>(m.Memory());
    Out.insert(Out.end(), p, p + m.Size());
    return true;
}

}  // namespace trovane
