/*
 * Holds one picture whose rows live in committed memory, a temporary file or a platform bitmap, as
 * m_location says, with the same row access over all three. Allocate and the copy methods set size
 * and format, then AllocateStorage builds the rows and may change the location. For a platform
 * bitmap the size and format fields are a cache, which SyncFromTBitmap refreshes before the
 * queries answer. SetLocation and ResizeKeeping move the old content to a temporary picture with
 * TransferTo, allocate again and copy the rows back.
 */
#include "picture/bitmap.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <stdexcept>

#include "picture/file_buffer.h"
#include "picture/helpers.h"
#include "picture/pixel_rows.h"
#include "picture/proc_helpers.h"
#include "platform/bitmap.h"
#include "platform/memory.h"

namespace trovane {

namespace {

constexpr std::int64_t kFallbackThreshold = 33554432;  // 32 MB when the system reports nothing
constexpr std::uintptr_t kMemoryAlign = 32;
// A reused block is cleared a band at a time (a few ms each), with a stop heard between them.
constexpr std::int64_t kClearBandBytes = std::int64_t{4} << 20;

// Gives the size above which rows go to a temporary file: the override unless it is -1, else half
// the free physical memory. With 8 GB free, pictures over 4 GB leave memory.
std::int64_t InitialThreshold() {
    if (MemoryThresholdOverride != -1) return MemoryThresholdOverride;
    const std::int64_t half = TPxFileBuffer::AvailablePhysicalMemory() / 2;
    return half == 0 ? kFallbackThreshold : half;
}

int RowLength(int width, int bits, int align) {
    const std::int64_t len = CalcRowLength(width, bits, align);
    return len > 0x7FFFFFFF ? 0 : static_cast<int>(len);
}

bool TBitmapCapable(TPxPixelFormat f) {
    return f == pxBW1 || f == pxPalette8 || f == pxGray8 || f == pxRGB24;
}

platform::TPixelFormat TBitmapFormatOf(TPxPixelFormat f) {
    switch (f) {
    case pxBW1: return platform::pf1bit;
    case pxPalette8:
    case pxGray8:
    case pxGray16: return platform::pf8bit;
    default: return platform::pf24bit;
    }
}

[[noreturn]] void ThrowTBitmapFormat(TPxPixelFormat f) {
    const char* name = f == px32f ? "px32f" : f == pxCMYK ? "pxCMYK" : "pxRGB48";
    throw std::runtime_error(std::string(name) +
                             " pixel format not allowed when Location=pxTBitmap");
}

}  // namespace

TPxBitmap::TPxBitmap()
    : m_file_buffer(std::make_unique<TPxFileBuffer>()), m_memory_threshold(InitialThreshold()) {}

TPxBitmap::~TPxBitmap() {
    FreeImage(true);
    SetKeepStorage(false);
}

void TPxBitmap::SetKeepStorage(bool Value) {
    m_keep_storage = Value;
    if (Value) return;
    ReleaseSpare();
}

// An alpha channel is an 8-bit picture of its own and is not created in a platform bitmap: that
// location is replaced by memory. It starts at 255 so that a new channel leaves the picture
// opaque.
std::unique_ptr<TPxBitmap> TPxBitmap::CreateAlpha(int Width, int Height, TPxLocation Location) {
    auto alpha = std::make_unique<TPxBitmap>();
    alpha->m_is_alpha = true;
    alpha->m_location = Location == pxTBitmap ? pxMemory : Location;
    alpha->Allocate(Width, Height, pxGray8);
    alpha->Fill(255);
    return alpha;
}

void TPxBitmap::ReleaseSpare() {
    for (SpareBlock& b : m_spares) {
        platform::VirtualRelease(b.memory, b.size);
        b = SpareBlock{};
    }
}

// Into an empty slot, or in place of a smaller block; otherwise let go.
void TPxBitmap::KeepBlock(void* Memory, std::size_t Size) {
    SpareBlock* smallest = &m_spares[0];
    for (SpareBlock& b : m_spares)
        if (b.size < smallest->size) smallest = &b;
    // An empty slot has size 0, so it is picked first. With slots holding 8 and 3 MB, a 5 MB block
    // displaces the 3 MB one; a block no larger than the smallest is released at once.
    if (Size > smallest->size) {
        platform::VirtualRelease(smallest->memory, smallest->size);
        *smallest = SpareBlock{Memory, Size};
    } else {
        platform::VirtualRelease(Memory, Size);
    }
}

// Hands the spare blocks over for good: Other keeps or releases them, and the slots here are
// blanked so that no block is freed twice. Other also starts keeping its own freed blocks.
void TPxBitmap::LendStorageTo(TPxBitmap& Other) {
    if (&Other == this) return;
    Other.m_keep_storage = true;
    for (SpareBlock& b : m_spares) {
        if (b.memory != nullptr) Other.KeepBlock(b.memory, b.size);
        b = SpareBlock{};
    }
}

// Memory wrapped by WrapMemory is forgotten, not released, since it belongs to the caller. An
// owned block goes to a spare slot or back to the system by its raw address and size, not by the
// aligned m_memory.
void TPxBitmap::ReleaseMemory() {
    if (!m_memory_not_owned && m_raw_memory != nullptr) {
        if (m_keep_storage)
            KeepBlock(m_raw_memory, m_raw_size);
        else
            platform::VirtualRelease(m_raw_memory, m_raw_size);
    }
    m_raw_memory = nullptr;
    m_raw_size = 0;
    m_memory = nullptr;
}

// Empties the picture but leaves location, pixel format, row alignment and spare blocks in place.
// Mapped rows are given back before the file buffer closes, and m_memory_not_owned is cleared
// after ReleaseMemory, which still reads it. With FreeAlpha false the alpha channel survives, as
// AssignImage needs.
void TPxBitmap::FreeImage(bool FreeAlpha) {
    if (FreeAlpha) m_alpha.reset();
    m_palette.clear();
    UnmapAllRows();
    m_file_buffer->Close();
    ReleaseMemory();
    m_vcl_owned.reset();
    m_vcl_bitmap = nullptr;
    m_scanline_table.clear();
    m_palette_length = 0;
    m_width = 0;
    m_height = 0;
    m_row_len = 0;
    m_bit_count = 0;
    m_full = false;
    m_vcl_bitmap_not_owned = false;
    m_memory_not_owned = false;
}

// ---- Queries ----

int TPxBitmap::BitCount() const {
    SyncFromTBitmap();
    return m_bit_count;
}
int TPxBitmap::Height() const {
    SyncFromTBitmap();
    return m_height;
}
int TPxBitmap::Width() const {
    SyncFromTBitmap();
    return m_width;
}
TPxPixelFormat TPxBitmap::PixelFormat() const {
    SyncFromTBitmap();
    return m_pixel_format;
}
int TPxBitmap::RowLen() const {
    SyncFromTBitmap();
    return m_row_len;
}
int TPxBitmap::PaletteLength() const { return m_palette_length; }

bool TPxBitmap::IsEmpty() const {
    SyncFromTBitmap();
    return m_width == 0 || m_height == 0 || m_row_len == 0 || m_bit_count == 0;
}

void TPxBitmap::GetPaletteEntry(int Index, TRGB& Color) const {
    if (Index >= 0 && Index < m_palette_length) Color = m_palette[static_cast<std::size_t>(Index)];
}

void TPxBitmap::SetPaletteEntry(int Index, const TRGB& Color) {
    if (Index < 0 || Index >= m_palette_length) return;
    m_palette[static_cast<std::size_t>(Index)] = Color;
    UpdateTBitmapPalette();
}

void TPxBitmap::UpdateTBitmapPalette() {
    if (m_location != pxTBitmap || m_vcl_bitmap == nullptr || m_palette_length == 0) return;
    for (int i = 0; i < m_palette_length; ++i) {
        const TRGB& c = m_palette[static_cast<std::size_t>(i)];
        m_vcl_bitmap->SetPaletteEntry(i, platform::TRGBQuad{c.b, c.g, c.r, 0});
    }
}

// ---- Allocation ----

void TPxBitmap::Allocate(int Width, int Height, TPxPixelFormat PixelFormat) {
    AllocationRefused = false;
    // A platform bitmap owned by the caller stays attached, so AllocateStorage resizes that same
    // object and the caller's pointer keeps showing the picture. Anything else is freed first. Old
    // pixels are not kept in either case; ResizeKeeping does that.
    if (m_vcl_bitmap_not_owned)
        m_alpha.reset();
    else
        FreeImage(true);
    m_width = Width;
    m_height = Height;
    m_pixel_format = PixelFormat;
    AllocateStorage();
}

void TPxBitmap::SetTBitmapFormat() {
    platform::TBitmap& bmp = *m_vcl_bitmap;
    bmp.SetSize(1, 1);
    bmp.SetPixelFormat(platform::pfDevice);
    bmp.SetPixelFormat(TBitmapFormatOf(m_pixel_format));
}

// Builds storage for the size, format and alignment already in the fields. A size or format with
// no pixels returns quietly, and an overlong row leaves the picture empty without an exception,
// while an unsupported platform format or refused memory throws. Callers must therefore check
// IsEmpty as well as expect exceptions.
void TPxBitmap::AllocateStorage() {
    if (m_width < 1 || m_height < 1 || m_pixel_format == pxNoFormat ||
        m_pixel_format >= kPixelFormatCount) {
        return;
    }
    if (m_location == pxTBitmap && !TBitmapCapable(m_pixel_format) && m_pixel_format != pxGray16) {
        const TPxPixelFormat refused = m_pixel_format;
        // No rows can exist: leave the picture empty rather than sized over nothing.
        m_width = 0;
        m_height = 0;
        m_row_len = 0;
        m_bit_count = 0;
        ThrowTBitmapFormat(refused);
    }
    // The platform bitmap gets 8 bits a pixel for 16-bit grey, so the picture's format is lowered
    // to match; CopyRowsFrom narrows the samples.
    if (m_location == pxTBitmap && m_pixel_format == pxGray16) m_pixel_format = pxGray8;

    if (m_pixel_format == pxPalette8) {
        m_palette.assign(256, TRGB{0, 0, 0});
        m_palette_length = 256;
    } else {
        m_palette.clear();
        m_palette_length = 0;
    }
    m_bit_count = kPixelFormatBits[m_pixel_format];
    m_row_len = RowLength(m_width, m_bit_count, m_row_align);
    if (m_row_len == 0) {
        // A row longer than the 32-bit row length can hold: no storage, no size.
        m_width = 0;
        m_height = 0;
        m_bit_count = 0;
        m_palette.clear();
        m_palette_length = 0;
        return;
    }
    const std::int64_t size = static_cast<std::int64_t>(m_row_len) * m_height;

    // Small pictures are pulled into memory and large ones pushed to a file whatever was
    // requested; a size equal to the threshold stays where it was asked to be. A file that cannot
    // be made falls back to memory despite the size.
    if (m_location == pxTempFile && size < m_memory_threshold) m_location = pxMemory;
    if (m_location == pxMemory && size > m_memory_threshold) m_location = pxTempFile;

    if (m_location == pxTempFile && !m_file_buffer->AllocateFile("IMG", size))
        m_location = pxMemory;
    if (m_location != pxMemory) {
        // Rows that go to a file or a platform bitmap: memory may be short, hold none back.
        ReleaseSpare();
    }

    if (m_location == pxMemory) {
        // The extra 32 bytes leave room to round the start up: an address of 0x1005 becomes
        // 0x1020, 27 bytes on, and the rows still end inside the block.
        const std::size_t raw = static_cast<std::size_t>(size) + kMemoryAlign;
        SpareBlock* fit = nullptr;
        for (SpareBlock& b : m_spares)
            if (b.memory != nullptr && b.size >= raw && (fit == nullptr || b.size < fit->size))
                fit = &b;
        void* reused = nullptr;
        std::size_t reused_size = 0;
        if (fit != nullptr) {
            reused = fit->memory;
            reused_size = fit->size;
            *fit = SpareBlock{};
            const auto addr = reinterpret_cast<std::uintptr_t>(reused);
            auto* rows =
                reinterpret_cast<std::uint8_t*>((addr + kMemoryAlign - 1) & ~(kMemoryAlign - 1));
            // As a fresh block: zero rows and padding, in bands so that a stop is heard.
            std::int64_t done = 0;
            while (done < size && !OperationsAborted()) {
                const std::int64_t n = std::min(kClearBandBytes, size - done);
                std::memset(rows + done, 0, static_cast<std::size_t>(n));
                done += n;
            }
            if (done >= size) {
                m_raw_memory = reused;
                m_raw_size = reused_size;
                m_memory = rows;
                m_full = false;
                return;
            }
            // Stopped part-way: the old rows are not left behind the new picture; a fresh
            // block comes zeroed by the system at no cost.
        }
        // Kept blocks too small for these rows are not held beside the new one.
        ReleaseSpare();
        m_raw_memory = platform::VirtualCommit(raw);
        // The half-cleared block is let go before the null test, so it is not leaked when the
        // commit fails.
        if (reused != nullptr) platform::VirtualRelease(reused, reused_size);
        // The fields are emptied before the throw, so a caller that catches it holds a consistent
        // empty picture. AllocationRefused marks this cause until the next Allocate resets it.
        if (m_raw_memory == nullptr) {
            m_width = 0;
            m_height = 0;
            m_row_len = 0;
            m_bit_count = 0;
            m_palette.clear();
            m_palette_length = 0;
            AllocationRefused = true;
            throw std::bad_alloc();
        }
        m_raw_size = raw;
        const auto addr = reinterpret_cast<std::uintptr_t>(m_raw_memory);
        m_memory = reinterpret_cast<std::uint8_t*>((addr + kMemoryAlign - 1) & ~(kMemoryAlign - 1));
    } else if (m_location == pxTBitmap) {
        if (!m_vcl_bitmap_not_owned || m_vcl_bitmap == nullptr) {
            m_vcl_owned = std::make_unique<platform::TBitmap>();
            m_vcl_bitmap = m_vcl_owned.get();
            m_vcl_bitmap_not_owned = false;
        }
        SetTBitmapFormat();
        m_vcl_bitmap->SetSize(m_width, m_height);
        RebuildScanlineTable();
        UpdateTBitmapPalette();
    }
    m_full = false;
}

// Shows the caller's bitmap as this picture without taking ownership, so it must outlive its use
// here. Row writes go straight into it, and the final sync converts it to 24 bits if it has some
// format other than 1, 8 or 24 bits.
void TPxBitmap::WrapTBitmap(platform::TBitmap* Bitmap, bool FreeFirst) {
    if (FreeFirst) FreeImage(true);
    if (Bitmap == nullptr) return;
    m_width = Bitmap->Width();
    m_height = Bitmap->Height();
    if (Bitmap->PixelFormat() == platform::pf1bit) m_pixel_format = pxBW1;
    if (Bitmap->PixelFormat() == platform::pf24bit) m_pixel_format = pxRGB24;
    m_bit_count = kPixelFormatBits[m_pixel_format];
    m_row_len = RowLength(m_width, m_bit_count, m_row_align);
    m_location = pxTBitmap;
    m_vcl_bitmap_not_owned = true;
    m_vcl_bitmap = Bitmap;
    RebuildScanlineTable();
    SyncFromTBitmap();
}

// Uses the caller's block as the pixel rows without copying. It must hold m_row_len * Height
// bytes, bottom row first as ScanLine expects, and stay alive while wrapped. A palette picture
// starts with 256 black entries for the caller to fill.
void TPxBitmap::WrapMemory(void* Memory, int Width, int Height, TPxPixelFormat PixelFormat,
                           bool FreeFirst) {
    if (FreeFirst) FreeImage(true);
    if (Memory == nullptr) return;
    ReleaseMemory();
    m_width = Width;
    m_height = Height;
    m_pixel_format = PixelFormat;
    m_bit_count = kPixelFormatBits[PixelFormat];
    m_row_len = RowLength(Width, m_bit_count, m_row_align);
    if (PixelFormat == pxPalette8) {
        m_palette.assign(256, TRGB{0, 0, 0});
        m_palette_length = 256;
    }
    m_location = pxMemory;
    m_memory = static_cast<std::uint8_t*>(Memory);
    m_memory_not_owned = true;
}

// ---- Platform bitmap ----

void TPxBitmap::RebuildScanlineTable() const {
    m_scanline_table.clear();
    if (m_vcl_bitmap == nullptr) return;
    const int h = m_vcl_bitmap->Height();
    m_scanline_table.resize(static_cast<std::size_t>(std::max(h, 0)));
    for (int y = 0; y < h; ++y)
        m_scanline_table[static_cast<std::size_t>(y)] = m_vcl_bitmap->ScanLine(y);
}

// Code holding the platform bitmap can resize it or change its format behind this object, so the
// cached fields are compared with the bitmap and rebuilt when they differ. The const queries call
// this, hence the cast for writing.
void TPxBitmap::SyncFromTBitmap() const {
    if (m_location != pxTBitmap || m_vcl_bitmap == nullptr) return;
    auto& self = const_cast<TPxBitmap&>(*this);
    platform::TBitmap& bmp = *m_vcl_bitmap;
    // Rows of any other platform format are shorter or laid out differently than the picture's
    // rows would be: bring the platform bitmap to 24 bits instead of reading past its rows.
    if (bmp.PixelFormat() != platform::pf1bit && bmp.PixelFormat() != platform::pf8bit &&
        bmp.PixelFormat() != platform::pf24bit) {
        bmp.SetPixelFormat(platform::pf24bit);
    }
    TPxPixelFormat f = pxRGB24;
    if (bmp.PixelFormat() == platform::pf1bit) {
        f = pxBW1;
    } else if (bmp.PixelFormat() == platform::pf8bit) {
        // An 8-bit bitmap does not tell grey from palette, so the picture's current format
        // decides. Failing that, an alpha channel is taken as grey and anything else as palette.
        f = (m_pixel_format == pxGray8 || m_pixel_format == pxPalette8) ? m_pixel_format
            : m_is_alpha                                                ? pxGray8
                                                                        : pxPalette8;
    }
    if (f != m_pixel_format || bmp.Width() != m_width || bmp.Height() != m_height) {
        self.m_pixel_format = f;
        self.m_width = bmp.Width();
        self.m_height = bmp.Height();
        self.m_bit_count = kPixelFormatBits[f];
        self.m_row_len = RowLength(m_width, m_bit_count, m_row_align);
        if (f == pxPalette8 && m_palette_length == 0) {
            self.m_palette.resize(256);
            for (int i = 0; i < 256; ++i) {
                const platform::TRGBQuad q = bmp.PaletteEntry(i);
                self.m_palette[static_cast<std::size_t>(i)] = TRGB{q.rgbBlue, q.rgbGreen, q.rgbRed};
            }
            self.m_palette_length = 256;
        } else if (f != pxPalette8) {
            self.m_palette.clear();
            self.m_palette_length = 0;
        }
        if (m_alpha && (m_alpha->Width() != m_width || m_alpha->Height() != m_height)) {
            // A cleared alpha channel would hide the whole picture: the new one is opaque.
            self.m_alpha->Allocate(m_width, m_height, pxGray8);
            self.m_alpha->Fill(255);
        }
        RebuildScanlineTable();
    } else if (m_scanline_table.size() != static_cast<std::size_t>(std::max(m_height, 0)) ||
               (m_height > 0 && m_scanline_table[0] != bmp.ScanLine(0))) {
        // Size and format match, but the table has the wrong length or its first row has moved, so
        // the cached pointers no longer belong to the bitmap's storage.
        RebuildScanlineTable();
    }
}

// Moves the picture into a platform bitmap first, which throws for formats that cannot go there.
// AllocateStorage makes no bitmap for an empty picture, so a 0 x 0 one is created here and the
// result is not null.
platform::TBitmap* TPxBitmap::VclBitmap() {
    SetLocation(pxTBitmap);
    if (m_vcl_bitmap == nullptr) {
        m_vcl_owned = std::make_unique<platform::TBitmap>();
        m_vcl_bitmap = m_vcl_owned.get();
        m_vcl_bitmap_not_owned = false;
        if (m_pixel_format != pxNoFormat && TBitmapCapable(m_pixel_format)) SetTBitmapFormat();
        m_vcl_bitmap->SetSize(0, 0);
        RebuildScanlineTable();
    }
    return m_vcl_bitmap;
}

platform::TCanvas* TPxBitmap::Canvas() { return &VclBitmap()->Canvas(); }

// ---- Rows ----

std::uint8_t* TPxBitmap::ScanLine(int Y) const {
    switch (m_location) {
    case pxMemory:
        if (m_memory == nullptr) return nullptr;
        // Memory rows are stored bottom up: with a height of 3 and 4-byte rows, row 0 starts at
        // byte 8 and row 2 at byte 0. Y is not range-checked here, so the caller keeps it within
        // the height.
        return m_memory + static_cast<std::int64_t>(m_height - Y - 1) * m_row_len;
    case pxTempFile:
        if (!m_file_buffer->IsAllocated()) return nullptr;
        // ScanLine keeps one file row mapped at a time, so the pointer from the previous call dies
        // here. Code that needs several rows of a file picture together uses GetRowKeep.
        if (m_current_row != nullptr) {
            std::uint8_t* previous = m_current_row;
            m_current_row = nullptr;
            m_file_buffer->Unmap(previous);
        }
        m_current_row =
            m_file_buffer->Map(AccessFlags, static_cast<std::int64_t>(Y) * m_row_len, m_row_len);
        return m_current_row;
    case pxTBitmap:
        SyncFromTBitmap();
        if (Y < 0 || static_cast<std::size_t>(Y) >= m_scanline_table.size()) return nullptr;
        return m_scanline_table[static_cast<std::size_t>(Y)];
    }
    return nullptr;
}

// Outside a temporary file this is plain ScanLine. For a file, the row gets its own mapping, which
// lasts until ReleaseRow with the same Y or UnmapAllRows. Keeping a row twice records two
// mappings, and ReleaseRow drops one per call.
std::uint8_t* TPxBitmap::GetRowKeep(int Y) const {
    if (m_location != pxTempFile) return ScanLine(Y);
    if (!m_file_buffer->IsAllocated()) return nullptr;
    std::uint8_t* row =
        m_file_buffer->Map(AccessFlags, static_cast<std::int64_t>(Y) * m_row_len, m_row_len);
    m_kept_rows.emplace_back(Y, row);
    return row;
}

void TPxBitmap::ReleaseRow(int Y) const {
    if (m_location != pxTempFile) return;
    for (auto it = m_kept_rows.begin(); it != m_kept_rows.end(); ++it) {
        if (it->first == Y) {
            std::uint8_t* row = it->second;
            m_kept_rows.erase(it);
            m_file_buffer->Unmap(row);
            return;
        }
    }
}

void TPxBitmap::UnmapAllRows() const {
    if (m_current_row != nullptr) {
        std::uint8_t* row = m_current_row;
        m_current_row = nullptr;
        m_file_buffer->Unmap(row);
    }
    while (!m_kept_rows.empty()) {
        std::uint8_t* row = m_kept_rows.back().second;
        m_kept_rows.pop_back();
        m_file_buffer->Unmap(row);
    }
}

// ---- Alpha channel ----

TPxBitmap* TPxBitmap::AlphaChannel() {
    if (m_is_alpha) return nullptr;
    if (!m_alpha) m_alpha = CreateAlpha(Width(), Height(), m_location);
    return m_alpha.get();
}

void TPxBitmap::RemoveAlphaChannel() {
    if (!m_is_alpha) m_alpha.reset();
}

// ---- Size changes ----

void TPxBitmap::SetWidth(int NewWidth) {
    if (NewWidth == Width()) return;
    ResizeKeeping(NewWidth, m_height);
}

void TPxBitmap::SetHeight(int NewHeight) {
    if (NewHeight == Height()) return;
    ResizeKeeping(m_width, NewHeight);
}

// Changes one side per call and keeps the overlapping pixels. A platform bitmap is resized in
// place and its size read back; other storage is rebuilt and the rows copied over from a temporary
// picture.
void TPxBitmap::ResizeKeeping(int NewWidth, int NewHeight) {
    const bool width_change = NewWidth != m_width;
    if (m_alpha) {
        if (width_change)
            m_alpha->SetWidth(NewWidth);
        else
            m_alpha->SetHeight(NewHeight);
    }
    if (m_location == pxTBitmap && m_vcl_bitmap != nullptr) {
        if (width_change)
            m_vcl_bitmap->SetWidth(NewWidth);
        else
            m_vcl_bitmap->SetHeight(NewHeight);
        m_width = m_vcl_bitmap->Width();
        m_height = m_vcl_bitmap->Height();
        m_row_len = RowLength(m_width, m_bit_count, m_row_align);
        RebuildScanlineTable();
        return;
    }
    const bool has_content =
        m_pixel_format != pxNoFormat && (width_change ? m_height : m_width) > 0;
    // With no pixels to keep, just the sides are noted. On an empty picture with a format set,
    // SetWidth(100) stores 100; SetHeight(50) then finds a width above 0 and allocates 100 x 50.
    if (!has_content) {
        m_width = NewWidth;
        m_height = NewHeight;
        return;
    }
    TPxBitmap old;
    TransferTo(old);
    Allocate(NewWidth, NewHeight, old.m_pixel_format);
    if (!old.IsEmpty() && !IsEmpty()) {
        CopyAccessScope access(old, *this);
        const int rows = std::min(old.m_height, m_height);
        // The shorter row limits the copy, yet its tail can hold old pixels: with rows padded to 4
        // bytes, going from 10 to 5 pixels at 24 bits copies 16 bytes, of which 15 are pixels of
        // the new row.
        const int bytes = std::min(old.m_row_len, m_row_len);
        for (int y = 0; y < rows; ++y) {
            const std::uint8_t* src = old.ScanLine(y);
            std::uint8_t* dst = ScanLine(y);
            std::memcpy(dst, src, static_cast<std::size_t>(bytes));
            ClearPastPixels(dst, bytes, m_width, m_bit_count);
        }
    }
    // The palette belongs to the content being kept.
    CopyPaletteFrom(old);
    m_alpha = std::move(old.m_alpha);
    m_full = false;
}

// ---- Copies ----

void TPxBitmap::CopyPaletteFrom(const TPxBitmap& Source) {
    const int n = std::min(m_palette_length, Source.m_palette_length);
    for (int i = 0; i < n; ++i)
        m_palette[static_cast<std::size_t>(i)] = Source.m_palette[static_cast<std::size_t>(i)];
    UpdateTBitmapPalette();
}

void TPxBitmap::CopyRowsFrom(const TPxBitmap& Source) {
    CopyAccessScope access(Source, *this);
    // Two files with the same row length and height share one layout, so the bytes are copied file
    // to file. Rows still mapped on either side are given back first, which invalidates pointers
    // from ScanLine and GetRowKeep.
    if (m_location == pxTempFile && Source.m_location == pxTempFile &&
        m_row_len == Source.m_row_len && m_height == Source.m_height &&
        m_file_buffer->IsAllocated() && Source.m_file_buffer->IsAllocated()) {
        UnmapAllRows();
        Source.UnmapAllRows();
        Source.m_file_buffer->CopyTo(*m_file_buffer, 0,
                                     static_cast<std::int64_t>(m_row_len) * m_height);
        return;
    }
    const int rows = std::min(Height(), Source.Height());
    if (PixelFormat() == pxGray8 && Source.PixelFormat() == pxGray16) {
        // A 16-bit grey picture kept in a platform bitmap becomes 8-bit: take the high bytes.
        const int w = std::min(m_width, Source.m_width);
        for (int y = 0; y < rows; ++y) {
            const std::uint8_t* src = Source.ScanLine(y);
            std::uint8_t* dst = ScanLine(y);
            if (src == nullptr || dst == nullptr) return;
            // Samples are low byte first, so 0xABCD lies as CD AB and the odd byte gives AB.
            for (int x = 0; x < w; ++x) dst[x] = src[2 * x + 1];
        }
        return;
    }
    const int bytes = std::min(RowLen(), Source.RowLen());
    // A stop ends the copy early and leaves the remaining rows as they were, so a caller that
    // needs the whole picture must check for the stop itself.
    for (int y = 0; y < rows && !OperationsAborted(); ++y) {
        const std::uint8_t* src = Source.ScanLine(y);
        std::uint8_t* dst = ScanLine(y);
        if (src != nullptr && dst != nullptr)
            std::memcpy(dst, src, static_cast<std::size_t>(bytes));
    }
}

// Copies pixels, palette, alpha channel, row alignment and conversion setting, but not the
// source's location. A source that is not a TPxBitmap, or is this one, is ignored. An empty source
// empties the picture, except that one held in a platform bitmap stays unchanged.
void TPxBitmap::Assign(const TPxBaseBitmap& Source) {
    const auto* src = dynamic_cast<const TPxBitmap*>(&Source);
    if (src == nullptr || src == this) return;
    if (m_location != pxTBitmap) {
        FreeImage(true);
        m_width = src->Width();
        m_height = src->Height();
        m_pixel_format = src->PixelFormat();
        m_row_align = src->m_row_align;
        AllocateStorage();
    } else {
        if (src->IsEmpty()) return;
        m_alpha.reset();
        m_width = src->Width();
        m_height = src->Height();
        m_pixel_format = src->PixelFormat();
        m_row_align = src->m_row_align;
        AllocateStorage();
    }
    CopyRowsFrom(*src);
    m_full = src->m_full;
    if (!m_is_alpha) {
        if (src->m_alpha) {
            // Made directly instead of through AlphaChannel, which would fill it only to be
            // overwritten.
            if (!m_alpha) {
                m_alpha = std::make_unique<TPxBitmap>();
                m_alpha->m_is_alpha = true;
                m_alpha->m_location = m_location == pxTBitmap ? pxMemory : m_location;
            }
            m_alpha->Assign(*src->m_alpha);
        } else
            RemoveAlphaChannel();
    }
    CopyPaletteFrom(*src);
    m_bw_conversion = src->m_bw_conversion;
}

// Replaces the image alone: this picture's alpha channel, row alignment and conversion setting
// stay. An empty source changes nothing.
void TPxBitmap::AssignImage(const TPxBitmap& Source) {
    if (&Source == this || Source.IsEmpty()) return;
    if (m_location != pxTBitmap) FreeImage(false);
    m_width = Source.Width();
    m_height = Source.Height();
    m_pixel_format = Source.PixelFormat();
    AllocateStorage();
    CopyRowsFrom(Source);
    m_full = false;
    CopyPaletteFrom(Source);
    // The kept alpha channel must cover the new size: its rows are indexed like the picture's.
    if (m_alpha && !m_is_alpha) {
        m_alpha->SetWidth(m_width);
        m_alpha->SetHeight(m_height);
    }
}

// Moves the content without copying pixels; Dest's own content is freed first and this picture
// becomes empty. Location, row alignment, conversion setting and spare blocks remain here, so
// SetLocation and ResizeKeeping can allocate again with the same settings.
void TPxBitmap::TransferTo(TPxBitmap& Dest) {
    if (&Dest == this) return;
    Dest.FreeImage(true);
    Dest.m_width = m_width;
    Dest.m_height = m_height;
    Dest.m_bit_count = m_bit_count;
    Dest.m_row_len = m_row_len;
    Dest.m_pixel_format = m_pixel_format;
    Dest.m_palette = std::move(m_palette);
    Dest.m_palette_length = m_palette_length;
    Dest.m_alpha = std::move(m_alpha);
    Dest.m_is_alpha = m_is_alpha;
    Dest.m_memory = m_memory;
    Dest.m_raw_memory = m_raw_memory;
    Dest.m_raw_size = m_raw_size;
    Dest.m_vcl_bitmap = m_vcl_bitmap;
    Dest.m_vcl_owned = std::move(m_vcl_owned);
    Dest.m_location = m_location;
    Dest.m_full = m_full;
    Dest.m_vcl_bitmap_not_owned = m_vcl_bitmap_not_owned;
    Dest.m_memory_not_owned = m_memory_not_owned;
    Dest.m_scanline_table = std::move(m_scanline_table);
    Dest.m_file_buffer = std::move(m_file_buffer);
    Dest.m_current_row = m_current_row;
    Dest.m_kept_rows = std::move(m_kept_rows);
    Dest.m_bw_conversion = m_bw_conversion;
    Dest.m_row_align = m_row_align;

    // Other methods use m_file_buffer without a null test, so the one moved away is replaced at
    // once.
    m_file_buffer = std::make_unique<TPxFileBuffer>();
    m_kept_rows.clear();
    m_current_row = nullptr;
    m_palette.clear();
    m_scanline_table.clear();
    m_palette_length = 0;
    m_memory = nullptr;
    m_raw_memory = nullptr;
    m_raw_size = 0;
    m_vcl_bitmap = nullptr;
    m_width = 0;
    m_height = 0;
    m_bit_count = 0;
    m_row_len = 0;
    m_pixel_format = pxNoFormat;
    m_full = false;
    m_vcl_bitmap_not_owned = false;
    m_memory_not_owned = false;
}

// Moves the picture to other storage by way of a temporary. Allocate may still choose another
// location, as when a small picture is sent to pxTempFile and ends in memory.
void TPxBitmap::SetLocation(TPxLocation NewLocation) {
    if (NewLocation == m_location) return;
    TPxBitmap old;
    TransferTo(old);
    m_location = NewLocation;
    try {
        Allocate(old.m_width, old.m_height, old.m_pixel_format);
    } catch (...) {
        // The content cannot live there: it stays where it was.
        old.TransferTo(*this);
        throw;
    }
    if (!old.IsEmpty() && !IsEmpty()) CopyRowsFrom(old);
    // Allocate starts a palette picture with black entries, so the colours are restored after it.
    CopyPaletteFrom(old);
    m_is_alpha = old.m_is_alpha;
    m_alpha = std::move(old.m_alpha);
    m_full = old.m_full;
}

}  // namespace trovane
