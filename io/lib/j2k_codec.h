#pragma once
// The JPEG 2000 reader and writer on OpenJPEG.

#include <cstdint>
#include <string>

#include "io/format_detect.h"  // IsJP2, IsJ2K: the content tests the reader starts with
#include "platform/stream.h"

namespace trovane {

class TPxBitmap;
struct TIOParamsVals;
struct TPxIOProgress;

// WriteJ2000's Format: the JP2 file format or the bare code stream.
constexpr std::int32_t kJ2kFormatJp2 = 0;
constexpr std::int32_t kJ2kFormatCodeStream = 1;

// Decodes the JP2 file or code stream at the stream's position into a pxRGB24 picture (pxBW1
// for one 1-bit component). Grey, RGB and YCbCr images are read; any other colour space, a
// file past the reader's caps (sizes, components, tiles, precision 1..32) or data the decoder
// refuses sets the abort flag and leaves the picture unchanged. ParamsOnly reads the headers.
void ReadJ2000(platform::TStream& Stream, TPxBitmap& Bitmap, TIOParamsVals& Params,
               TPxIOProgress& Progress, bool ParamsOnly);

// Encodes a pxRGB24 or pxBW1 picture with BitsPerSample (1..16), J2kColorSpace, J2kRate and
// J2kProgression. A one-bit picture (pxBW1, or pxRGB24 at BitsPerSample 1, made black and
// white at its average luminance) is one 8-bit grey component of 0 and 255. A refused setting, an
// abort during the row copy or an encoder failure sets the abort flag and writes nothing (the
// encoder may have written part of its output when it fails mid-way).
void WriteJ2000(platform::TStream& Stream, TPxBitmap& Bitmap, TIOParamsVals& Params,
                TPxIOProgress& Progress, std::int32_t Format);

// The encoder's option text: "rate=" and J2kRate, then " prg=lrcp" or " prg=rlcp".
std::string J2kOptionText(const TIOParamsVals& Params);

// (Position - Origin) / Step, the quotient truncated towards zero.
std::int32_t J2KGridIndex(std::int32_t Position, std::int32_t Origin, std::int32_t Step);

// A sample of precision 1..32 as 8 bits: its top 8 bits, a narrower sample moved to the top.
// A signed sample is offset by 2^(Precision - 1) first, so its range starts at 0.
inline std::uint8_t J2kSampleTo8(std::int32_t Sample, std::uint32_t Precision,
                                 bool Signed = false) {
    const std::uint32_t offset = Signed ? std::uint32_t{1} << (Precision - 1) : 0;
    return static_cast<std::uint8_t>(
        ((static_cast<std::uint32_t>(Sample) + offset) << (32 - Precision)) >> 24);
}

// YCbCr to RGB, indexed by an 8-bit sample: red = Y + CrToR[Cr], green = Y + CbToG[Cb] +
// CrToG[Cr], blue = Y + CbToB[Cb].
struct TPxYCbCrTables {
    std::int32_t CrToR[256];
    std::int32_t CbToB[256];
    std::int32_t CrToG[256];
    std::int32_t CbToG[256];
};
const TPxYCbCrTables& YCbCrTables();

// Samples of all components that the reader lets the decoder allocate; tests and the fuzzer
// lower it so that hostile headers stay cheap.
extern std::int64_t J2kMaxSamples;

}  // namespace trovane
