#pragma once

// Small arithmetic and colour helpers shared by the image operations, the picture model and the
// codecs.

#include <cstdint>

#include "picture/bitmap.h"
#include "picture/helpers.h"
#include "picture/io_progress.h"
#include "picture/types.h"

namespace trovane {

// After k of n rows: Trunc(k * 100 / (n + 0.5)), so a finished operation stays below 100.
inline int RowProgressPercent(std::int64_t k, std::int64_t n) {
    return static_cast<int>(static_cast<double>(k) * 100.0 / (static_cast<double>(n) + 0.5));
}

int CeilInt(long double X);
int FloorInt(long double X);

inline TRGB MakeRGB(std::uint8_t R, std::uint8_t G, std::uint8_t B) { return TRGB{B, G, R}; }

// A TRGB packed into an integer: blue in bits 0-7, green 8-15, red 16-23.
inline std::uint32_t PackRGB(const TRGB& c) {
    return static_cast<std::uint32_t>(c.b) | static_cast<std::uint32_t>(c.g) << 8 |
           static_cast<std::uint32_t>(c.r) << 16;
}
inline TRGB UnpackRGB(std::uint32_t v) {
    return TRGB{static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8),
                static_cast<std::uint8_t>(v >> 16)};
}

// The luminance of a packed TRGB by the process-wide weights.
inline int RGBToGray(std::uint32_t Color) {
    return (static_cast<int>(Color >> 16 & 0xFF) * GrayWeightR +
            static_cast<int>(Color >> 8 & 0xFF) * GrayWeightG +
            static_cast<int>(Color & 0xFF) * GrayWeightB) /
           100;
}
inline int RGBToGray(const TRGB& c) {
    return (c.r * GrayWeightR + c.g * GrayWeightG + c.b * GrayWeightB) / 100;
}

// Exchanges bits 0-7 and 16-23: a packed TRGB becomes a TColor and back.
inline std::uint32_t TRGBToTColor(std::uint32_t Value) {
    return (Value & 0xFF00FF00u) | (Value & 0xFFu) << 16 | (Value >> 16 & 0xFFu);
}
inline TColor TRGBToTColor(const TRGB& c) { return TRGBToColorBytes(c); }

// System colours (high byte 0xFF or 0x80, index in the low byte) resolve to the desktop's
// current values first.
TRGB TColorToTRGB(TColor Color);
// The plain 0x00BBGGRR value of a colour, system colours resolved.
TColor ColorToRGB(TColor Color);

inline double MinDouble(double A, double B) { return A < B ? A : B; }
inline double MaxDouble(double A, double B) { return A > B ? A : B; }
inline int MinInteger(int A, int B) { return A < B ? A : B; }
inline int MaxInteger(int A, int B) { return A > B ? A : B; }

inline int ClampInt(int Value, int Low, int High) {
    if (Value <= Low) return Low;
    if (Value < High) return Value;
    return High;
}
inline int ClampByte(int Value) { return Value < 0 ? 0 : (Value > 255 ? 255 : Value); }

inline void SwapInt(int& A, int& B) {
    const int t = A;
    A = B;
    B = t;
}
inline void SwapBytes(std::uint8_t& A, std::uint8_t& B) {
    const std::uint8_t t = A;
    A = B;
    B = t;
}

inline bool SameRGB(std::uint32_t A, std::uint32_t B) { return ((A ^ B) & 0xFFFFFFu) == 0; }
inline bool SameRGB(const TRGB& A, const TRGB& B) { return A == B; }

// Sets a picture's AccessFlags for the length of a scope, so that a read-only scan of a
// temporary-file picture never writes its rows back and a write-only fill never reads them.
template <class Picture>
class AccessScope {
public:
    AccessScope(const Picture& picture, std::uint8_t flags)
        : m_picture(picture), m_saved(picture.AccessFlags) {
        m_picture.AccessFlags = flags;
    }
    ~AccessScope() { m_picture.AccessFlags = m_saved; }
    void set(std::uint8_t flags) { m_picture.AccessFlags = flags; }
    AccessScope(const AccessScope&) = delete;
    AccessScope& operator=(const AccessScope&) = delete;

private:
    const Picture& m_picture;
    std::uint8_t m_saved;
};

// Read on the source and write on the destination of a row copy, for the length of a scope.
class CopyAccessScope {
public:
    CopyAccessScope(const TPxBaseBitmap& source, const TPxBaseBitmap& dest)
        : m_source(source, kAccessRead), m_dest(dest, kAccessWrite) {}

private:
    AccessScope<TPxBaseBitmap> m_source;
    AccessScope<TPxBaseBitmap> m_dest;
};

inline void OrderRect(int& X1, int& Y1, int& X2, int& Y2) {
    if (X1 > X2) SwapInt(X1, X2);
    if (Y1 > Y2) SwapInt(Y1, Y2);
}

}  // namespace trovane
