#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "picture/geometry.h"
#include "picture/types.h"
#include "platform/object.h"

namespace trovane {

namespace platform {
class TBitmap;
class TCanvas;
}  // namespace platform
class TPxFileBuffer;
class TPxMask;
class TPxDibbitmap;
struct TPxDrawTables;
struct TPxRenderArgs;
enum TPxBlendOp : std::uint8_t;
enum TResampleFilter : std::uint8_t;

// Row access flags handed to the temporary-file store when a row is mapped.
inline constexpr std::uint8_t kAccessRead = 1;   // the row is read from the file when mapped
inline constexpr std::uint8_t kAccessWrite = 2;  // the row is written back when unmapped

// What every picture kind (TPxBitmap, TPxDibbitmap) offers. Row 0 is the top row.
class TPxBaseBitmap : public platform::TObject {
public:
    // A hint about the rows a caller is going to touch: 1 read, 2 write, 3 both. A temporary-file
    // picture reads a row only with 1 and writes it back only with 2. Changing it does not
    // change the picture's content, so it may be set on a picture held by const reference.
    mutable std::uint8_t AccessFlags = kAccessRead | kAccessWrite;

    virtual std::uint8_t* ScanLine(int Y) const = 0;
    virtual int BitCount() const = 0;
    virtual int Height() const = 0;
    virtual int Width() const = 0;
    virtual TPxPixelFormat PixelFormat() const = 0;
    virtual int RowLen() const = 0;
    virtual void GetPaletteEntry(int Index, TRGB& Color) const = 0;
    virtual void SetPaletteEntry(int Index, const TRGB& Color) = 0;
    virtual int PaletteLength() const = 0;
    virtual void Allocate(int Width, int Height, TPxPixelFormat PixelFormat) = 0;
    virtual void Assign(const TPxBaseBitmap& Source) = 0;
};

// The picture: width, height, one of nine pixel formats, a palette for pxPalette8, an optional
// alpha channel (itself a pxGray8 picture), rows in memory, in a temporary file or in a
// platform bitmap.
//
// Row addresses from ScanLine of a pxTempFile picture stay valid only until the next ScanLine
// on the same picture; hold a second row with GetRowKeep / ReleaseRow. Rows are padded to
// 4 bytes and the padding is zero.
class TPxBitmap : public TPxBaseBitmap {
public:
    TPxBitmap();
    ~TPxBitmap() override;
    TPxBitmap(const TPxBitmap&) = delete;
    TPxBitmap& operator=(const TPxBitmap&) = delete;

    // A picture meant as an alpha channel: pxGray8, all 255 (Full). pxTBitmap becomes pxMemory.
    static std::unique_ptr<TPxBitmap> CreateAlpha(int Width, int Height, TPxLocation Location);

    // Frees rows, palette and storage (and the alpha channel when FreeAlpha); PixelFormat and
    // Location keep their values.
    void FreeImage(bool FreeAlpha);

    std::uint8_t* ScanLine(int Y) const override;
    int BitCount() const override;
    int Height() const override;
    int Width() const override;
    TPxPixelFormat PixelFormat() const override;
    int RowLen() const override;
    void GetPaletteEntry(int Index, TRGB& Color) const override;
    void SetPaletteEntry(int Index, const TRGB& Color) override;
    int PaletteLength() const override;
    void Allocate(int Width, int Height, TPxPixelFormat PixelFormat) override;
    // Set when an Allocate found no memory for the rows (it then throws std::bad_alloc, which
    // readers turn into their abort flag); cleared by the next Allocate. A reader chain stops
    // on it rather than have the next reader decode the same picture only to fail again.
    bool AllocationRefused = false;
    // Copies a TPxBitmap (any other kind of picture is ignored), alpha channel included.
    void Assign(const TPxBaseBitmap& Source) override;
    // The picture becomes a copy of a platform bitmap (with the pixel-format conversions).
    void Assign(platform::TBitmap& Source);

    // Uses the caller's platform bitmap as this picture's rows (never freed here).
    void WrapTBitmap(platform::TBitmap* Bitmap, bool FreeFirst);
    // Uses the caller's bottom-up block as the rows of a pxMemory picture (never freed here).
    void WrapMemory(void* Memory, int Width, int Height, TPxPixelFormat PixelFormat,
                    bool FreeFirst);

    // Converts the content when the format changes (with the pixel-format conversions).
    void SetPixelFormat(TPxPixelFormat NewFormat);
    // Size changes that keep the content at the top-left; new area is zero.
    void SetWidth(int NewWidth);
    void SetHeight(int NewHeight);
    TPxLocation Location() const { return m_location; }
    void SetLocation(TPxLocation NewLocation);
    bool IsEmpty() const;

    // Writes the palette into the platform bitmap's palette (pxTBitmap with a palette only).
    void UpdateTBitmapPalette();
    // Both move the picture into a platform bitmap first.
    platform::TBitmap* VclBitmap();
    platform::TCanvas* Canvas();

    bool HasAlphaChannel() const { return m_alpha != nullptr; }
    // Creates the alpha channel (all 255) on first use; nullptr on an alpha channel itself.
    TPxBitmap* AlphaChannel();
    void RemoveAlphaChannel();
    bool IsAlpha() const { return m_is_alpha; }

    // As ScanLine, but a pxTempFile row stays mapped (and valid) until ReleaseRow(Y).
    std::uint8_t* GetRowKeep(int Y) const;
    void ReleaseRow(int Y) const;
    // Writes back (as AccessFlags allow) and drops every mapped temporary-file row.
    void UnmapAllRows() const;

    // Copies size, format, rows and palette; this picture's own alpha channel stays as it is.
    void AssignImage(const TPxBitmap& Source);
    // Moves the content (rows, palette, alpha channel, storage) into Dest without copying rows;
    // this picture is left empty.
    void TransferTo(TPxBitmap& Dest);

    // Every value at its maximum (for an alpha channel: fully opaque). A hint.
    bool Full() const { return m_full; }
    void SetFull(bool Value) { m_full = Value; }
    // A picture filled again and again (the conversion run's working picture) keeps the
    // memory block of the rows it frees and takes it again for rows that fit, instead of
    // a fresh block whose pages the system clears on first touch; the rows come zeroed
    // either way. Off by default; turning it off frees the kept block.
    void SetKeepStorage(bool Value);
    bool KeepsStorage() const { return m_keep_storage; }
    // Moves the kept blocks to Other, which keeps storage from now on.
    void LendStorageTo(TPxBitmap& Other);
    // Pictures larger than this many bytes live in a temporary file.
    std::int64_t MemoryThreshold() const { return m_memory_threshold; }
    void SetMemoryThreshold(std::int64_t Value) { m_memory_threshold = Value; }
    TPxBWConversion BWConversion() const { return m_bw_conversion; }
    void SetBWConversion(TPxBWConversion Value) { m_bw_conversion = Value; }
    int QuantizeColors() const { return m_quantize_colors; }
    void SetQuantizeColors(int Value) { m_quantize_colors = Value; }
    double DisplayMin() const { return m_display_min; }
    void SetDisplayMin(double Value) { m_display_min = Value; }
    double DisplayMax() const { return m_display_max; }
    void SetDisplayMax(double Value) { m_display_max = Value; }
    // Red, green, blue and a fourth offset that the row renderers add while drawing.
    const std::array<int, 4>& ChannelOffset() const { return m_channel_offset; }
    void SetChannelOffset(int Index, int Value) { m_channel_offset.at(Index) = Value; }
    bool ApplyChannelOffset() const { return m_apply_channel_offset; }
    void SetApplyChannelOffset(bool Value) { m_apply_channel_offset = Value; }
    int Contrast() const { return m_contrast; }
    void SetContrast(int Value) { m_contrast = Value; }
    // Row alignment in bits (32 unless an Assign copied another).
    int RowAlign() const { return m_row_align; }

    // The palette: PaletteLength() entries of blue, green, red; nullptr outside pxPalette8.
    TRGB* Palette() { return m_palette.empty() ? nullptr : m_palette.data(); }
    const TRGB* Palette() const { return m_palette.empty() ? nullptr : m_palette.data(); }
    // Start of the bottom-up rows of a pxMemory picture (32-byte aligned); nullptr elsewhere.
    std::uint8_t* Memory() const { return m_memory; }
    TPxFileBuffer& FileBuffer() const { return *m_file_buffer; }

    // Creates the storage for the current Width, Height and PixelFormat.
    void AllocateStorage();
    // Re-reads size and format from the platform bitmap (pxTBitmap).
    void SyncFromTBitmap() const;

    // ---- Pixel access: no range checks; X is the column, Y the row, 0 = top ----
    std::uint8_t GetPixelByte(int X, int Y) const;  // pxGray8, pxPalette8, alpha channels
    void SetPixelByte(int X, int Y, std::uint8_t Value);
    std::uint16_t GetPixelWord(int X, int Y) const;  // pxGray16
    void SetPixelWord(int X, int Y, std::uint16_t Value);
    float GetPixelFloat(int X, int Y) const;  // px32f
    void SetPixelFloat(int X, int Y, float Value);
    std::uint32_t GetPixelDWord(int X,
                                int Y) const;  // pxCMYK: the four bytes, first in the low byte
    void SetPixelDWord(int X, int Y, std::uint32_t Value);
    TRGB GetPixelRGB(int X, int Y) const;  // pxRGB24
    void SetPixelRGB(int X, int Y, const TRGB& Value);
    TRGB48 GetPixelRGB48(int X, int Y) const;  // pxRGB48
    void SetPixelRGB48(int X, int Y, const TRGB48& Value);
    // The alpha byte; a picture that is not an alpha channel gets one (all 255) on first use.
    std::uint8_t GetAlpha(int X, int Y);
    void SetAlpha(int X, int Y, std::uint8_t Value);
    // Any format as a 24-bit colour.
    TRGB GetPixelAsRGB(int X, int Y) const;

    // ---- Filling: Value is a grey level, a float (px32f) or a TColor (colour formats) ----
    void Fill(double Value);
    // Inclusive rectangle, clipped to the picture; Full is left alone.
    void FillRect(int X1, int Y1, int X2, int Y2, double Value);

    // ---- Rectangles (clipped; unequal format pairs copy nothing) ----
    void CopyRectTo(TPxBitmap& Dest, int SrcX, int SrcY, int DstX, int DstY, int Width,
                    int Height) const;
    // Dest's alpha := max(Dest's alpha, this alpha) over the rectangle; creates both channels.
    void MergeAlphaRectTo(TPxBitmap& Dest, int SrcX, int SrcY, int DstX, int DstY, int Width,
                          int Height);
    // Moves X1..X2 x Y1..Y2 to (DstX, DstY) and fills the place it left with FillValue.
    void MoveRegion(int X1, int Y1, int X2, int Y2, int DstX, int DstY, int FillValue);
    // Align: 0 left or top, 1 centre, 2 right or bottom.
    void ResizeCanvas(int NewWidth, int NewHeight, int FillValue, int AlphaFill,
                      std::uint8_t HorzAlign, std::uint8_t VertAlign);

    // ---- Whole-picture tests (padding bytes included) ----
    void SyncFull();
    bool IsAllZero() const;
    bool IsGray() const;

    // ---- Pixel-format conversions and copies (picture/pixel_format.h) ----
    void ConvertPixelFormat(TPxPixelFormat NewFormat);
    void ConvertPixelsFrom(TPxBitmap& Source);
    void CopyFromTBitmap(platform::TBitmap& Bitmap);
    void CopyPaletteFromTBitmap(int Count);
    void CopyFromTIEMask(TPxMask* Mask);
    void CopyToTIEMask(TPxMask& Mask);
    void CopyFromTIEDibbitmap(TPxDibbitmap& Dib);

    // ---- Drawing into a pxRGB24 picture (picture/render.cpp, picture/render.h) ----
    // Draws the source rectangle of this picture into the destination rectangle of Dest,
    // scaled, clipped to Dest (and to ClipRect: left, top, right, bottom, when given), through
    // the alpha channel (UseAlpha) and Opacity (255 opaque), with the channel adjustment and
    // BlendOp. Filter rfNone picks pixels by the tables; another filter resamples pxBW1 and
    // pxRGB24 pictures first. Tables: see TPxDrawTables; FreeTables empties them afterwards.
    void DrawToTPxBitmap(TPxBitmap& Dest, TPxDrawTables& Tables, const TRect* ClipRect, int DstX,
                         int DstY, int DstWidth, int DstHeight, int SrcX, int SrcY, int SrcWidth,
                         int SrcHeight, bool UseAlpha, bool CopyRepeatedRows, std::uint8_t Opacity,
                         TResampleFilter Filter, bool FreeTables, TPxBlendOp BlendOp);
    // Own tables, no clip rectangle, UseAlpha, no row copying.
    void DrawToTPxBitmapSimple(TPxBitmap& Dest, int DstX, int DstY, int DstWidth, int DstHeight,
                               int SrcX, int SrcY, int SrcWidth, int SrcHeight,
                               std::uint8_t Opacity, TResampleFilter Filter, TPxBlendOp BlendOp);
    // The same into a platform bitmap (24-bit).
    void DrawToTBitmap(platform::TBitmap& Dest, TPxDrawTables& Tables, const TRect* ClipRect,
                       int DstX, int DstY, int DstWidth, int DstHeight, int SrcX, int SrcY,
                       int SrcWidth, int SrcHeight, bool UseAlpha, bool CopyRepeatedRows,
                       std::uint8_t Opacity, TResampleFilter Filter, bool FreeTables,
                       TPxBlendOp BlendOp);
    void DrawToTBitmapSimple(platform::TBitmap& Dest, int DstX, int DstY, int DstWidth,
                             int DstHeight, int SrcX, int SrcY, int SrcWidth, int SrcHeight,
                             std::uint8_t Opacity, TResampleFilter Filter, TPxBlendOp BlendOp);

    // The row renderers, one plain and one alpha twin per pixel format.
    virtual void RenderRGB24(const TPxRenderArgs& Args) const;
    virtual void RenderRGB24Alpha(const TPxRenderArgs& Args) const;
    virtual void RenderBW1(const TPxRenderArgs& Args) const;
    virtual void RenderBW1Alpha(const TPxRenderArgs& Args) const;
    virtual void RenderGray8(const TPxRenderArgs& Args) const;
    virtual void RenderGray8Alpha(const TPxRenderArgs& Args) const;
    virtual void RenderPalette8(const TPxRenderArgs& Args) const;
    virtual void RenderPalette8Alpha(const TPxRenderArgs& Args) const;
    virtual void RenderGray16(const TPxRenderArgs& Args) const;
    virtual void RenderGray16Alpha(const TPxRenderArgs& Args) const;
    virtual void RenderFloat(const TPxRenderArgs& Args) const;
    virtual void RenderFloatAlpha(const TPxRenderArgs& Args) const;
    virtual void RenderCMYK(const TPxRenderArgs& Args) const;
    virtual void RenderCMYKAlpha(const TPxRenderArgs& Args) const;
    virtual void RenderRGB48(const TPxRenderArgs& Args) const;
    virtual void RenderRGB48Alpha(const TPxRenderArgs& Args) const;

private:
    void RebuildScanlineTable() const;
    void SetTBitmapFormat();
    void ReleaseMemory();
    void ReleaseSpare();
    void KeepBlock(void* Memory, std::size_t Size);
    void ResizeKeeping(int NewWidth, int NewHeight);
    void CopyRowsFrom(const TPxBitmap& Source);
    void CopyPaletteFrom(const TPxBitmap& Source);

    std::unique_ptr<TPxFileBuffer> m_file_buffer;
    mutable std::uint8_t* m_current_row = nullptr;
    std::vector<TRGB> m_palette;  // 256 entries for pxPalette8, zeroed
    int m_palette_length = 0;
    std::unique_ptr<TPxBitmap> m_alpha;
    std::uint8_t* m_memory = nullptr;
    void* m_raw_memory = nullptr;
    std::size_t m_raw_size = 0;
    struct SpareBlock {
        void* memory = nullptr;
        std::size_t size = 0;
    };
    // Kept by SetKeepStorage, not in use: a large and a small block, so that a picture
    // resized into a temporary one and back finds both.
    std::array<SpareBlock, 2> m_spares{};
    bool m_keep_storage = false;
    platform::TBitmap* m_vcl_bitmap = nullptr;
    std::unique_ptr<platform::TBitmap> m_vcl_owned;
    mutable std::vector<std::uint8_t*> m_scanline_table;
    mutable std::vector<std::pair<int, std::uint8_t*>> m_kept_rows;  // row number, buffer
    int m_width = 0;
    int m_height = 0;
    int m_bit_count = 0;
    int m_row_len = 0;
    TPxPixelFormat m_pixel_format = pxNoFormat;
    bool m_is_alpha = false;
    TPxLocation m_location = pxTempFile;
    bool m_full = false;
    bool m_vcl_bitmap_not_owned = false;
    bool m_memory_not_owned = false;
    std::int64_t m_memory_threshold = 0;
    TPxBWConversion m_bw_conversion = pxbwThreshold;
    int m_quantize_colors = 256;
    double m_display_min = 0;
    double m_display_max = 0;
    std::array<int, 4> m_channel_offset{};
    bool m_apply_channel_offset = false;
    int m_contrast = 0;
    int m_row_align = 32;
};

}  // namespace trovane
