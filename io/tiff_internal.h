#pragma once
// What the TIFF reader, the strip and tile decoder, the writer and the strip encoder share.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "io/io_params.h"
#include "io/lzw_hooks.h"
#include "io/tiff_tags.h"
#include "picture/types.h"

namespace trovane {

namespace platform {
class TStream;
}
class TPxBitmap;
class TPxMask;
class TPxQuantizer;
struct TPxIOProgress;

// One page as its tags describe it.
struct TTIFFPageInfo {
    std::uint32_t ImageWidth = 0;
    std::uint32_t ImageLength = 0;
    std::uint32_t SamplesPerPixel = 1;
    std::uint32_t BitsPerSample = 1;
    std::uint32_t RowsPerStrip = 0;
    std::int64_t TileWidth = -1;
    std::int64_t TileLength = -1;
    std::uint16_t Photometric = tiffPhotoRGB;
    std::uint16_t PlanarConfig = 1;
    std::uint16_t Orientation = 1;
    std::uint16_t Compression = tiffCompNone;
    std::vector<std::int64_t> StripOffsets;
    std::vector<std::int64_t> StripByteCounts;
    std::vector<std::int64_t> TileOffsets;
    std::vector<std::int64_t> TileByteCounts;
    std::vector<TRGB> ColorMap;
    std::int32_t ResolutionUnit = 2;
    double XResolution = 0;
    double YResolution = 0;
    std::int32_t Predictor = 1;
    std::vector<std::uint8_t> JPEGTables;
    std::uint32_t T4Options = 0;
    std::uint32_t FillOrder = 1;
    double XPosition = 0;
    double YPosition = 0;
    std::string Software;
    std::uint32_t JPEGProc = 0;
    std::uint32_t JPEGInterchangeFormat = 0;
    std::uint32_t ExtraSamples = 0;
    TTiffLzwDecodeProc LzwDecoder = nullptr;
    bool LittleEndian = true;
    TIOParamsVals* Params = nullptr;
    TPxMask* Mask = nullptr;
    bool NoAlpha = false;
};

// ---- Strip and tile decoding (tiff_strips.cpp) ----

void ReadTIFFStrips(const TTIFFDirectory& Dir, TTIFFPageInfo& Page, TPxBitmap& Bitmap,
                    TPxIOProgress& Progress);
void ReadTIFFTiles(const TTIFFDirectory& Dir, TTIFFPageInfo& Page, TPxBitmap& Bitmap,
                   TPxIOProgress& Progress);

// The JPEG codec lives above this layer; it installs these at start-up (io/lib). Null: JPEG
// pages fail through the abort flag.
using TPxTiffJpegRead = void (*)(platform::TStream& Stream, platform::TStream* TablesStream,
                                 TPxBitmap& Bitmap, TIOParamsVals& Params, TPxIOProgress& Progress,
                                 bool ParamsOnly, bool RawRGB, bool ReadMeta, bool InvertCMYK,
                                 bool DropICC);
using TPxTiffJpegWrite = void (*)(platform::TStream& Stream, TPxBitmap& Bitmap,
                                  TIOParamsVals& Params, TPxIOProgress& Progress);
using TPxTiffJpegLength = std::int32_t (*)(platform::TStream& Stream);
extern TPxTiffJpegRead TiffJpegReadHook;
extern TPxTiffJpegWrite TiffJpegWriteHook;
extern TPxTiffJpegLength TiffJpegLengthHook;

// ---- Writing (tiff_writer.cpp, tiff_strip_encode.cpp) ----

// The directory being written: entries collected while their data goes out.
class TTIFFEntryList {
public:
    TTIFFEntryList(platform::TStream& Stream, bool& Aborting)
        : m_stream(Stream), m_aborting(Aborting) {}

    void AddShort(std::uint16_t Tag, std::uint32_t Value);
    void AddLong(std::uint16_t Tag, std::uint32_t Value);
    void AddShorts(std::uint16_t Tag, const std::vector<std::uint32_t>& Values);
    void AddLongs(std::uint16_t Tag, const std::vector<std::uint32_t>& Values);
    void AddRational(std::uint16_t Tag, std::int32_t Numerator, std::int32_t Denominator,
                     bool Signed = false);
    // Pairs of numerator, denominator.
    void AddRationals(std::uint16_t Tag, const std::vector<std::int32_t>& Pairs,
                      bool Signed = false);
    void AddRationalOf(std::uint16_t Tag, double Value, bool Signed = false);
    void AddAscii(std::uint16_t Tag, const std::string& Text);
    void AddUnicode(std::uint16_t Tag, const std::u16string& Text);
    void AddInlineBytes(std::uint16_t Tag, const std::string& Text);
    // Data of Count values of Type: in the value field when it fits, else written here.
    void AddData(std::uint16_t Tag, std::uint16_t Type, std::uint32_t Count, const void* Data,
                 std::int64_t Bytes);
    void Add(const TTIFFEntry& Entry) { m_entries.push_back(Entry); }
    // A zero byte when the position is odd: TIFF wants data behind an offset word-aligned.
    void AlignToWord();
    // The entries sorted by tag as a directory at the next word position, with Next as its
    // next-directory offset; answers the directory's offset.
    std::uint32_t WriteDirectory(std::uint32_t Next);

    std::vector<TTIFFEntry>& Entries() { return m_entries; }
    platform::TStream& Stream() { return m_stream; }
    bool& Aborting() { return m_aborting; }
    // The position as a 32-bit offset; past 4 GiB the write is given up.
    std::uint32_t Offset();

private:
    platform::TStream& m_stream;
    bool& m_aborting;
    std::vector<TTIFFEntry> m_entries;
};

// The writer's photometric value for CIELab (written as tiffPhotoCIELab); the others are
// TIFF's own.
constexpr int kTiffWriteCieLab = 7;

struct TTIFFWriteContext {
    TTiffLzwEncodeProc LzwEncoder = nullptr;
    std::uint16_t Compression = tiffCompNone;
    bool TwoDimensional = false;
    int FillOrder = 1;
    int Photometric = tiffPhotoRGB;  // kTiffWriteCieLab for CIELab
    int Predictor = 1;
    TPxQuantizer* Quantizer = nullptr;
    int BitsPerSample = 8;
    int JpegQuality = 80;
    TPxJpegColorSpace JpegColorSpace = pxjcYCbCr;
    TIOParamsVals* Params = nullptr;
    bool Alpha = false;
};

// Writes the strips of Bitmap and adds the RowsPerStrip, StripOffsets and StripByteCounts
// entries.
void EncodeTIFFStrips(platform::TStream& Stream, TPxBitmap& Bitmap, TTIFFEntryList& Entries,
                      const TTIFFWriteContext& Context, TPxIOProgress& Progress);
void PackBitsEncodeRow(const std::uint8_t* Data, std::int64_t Count, platform::TStream& Stream,
                       bool& Aborting);

// Samples per pixel and bytes of a stored row for the writer's photometric value.
int TiffWriteSamples(const TTIFFWriteContext& Context);

}  // namespace trovane
