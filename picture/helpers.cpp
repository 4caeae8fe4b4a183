/*
 * Holds the process-wide settings and the small helpers for bits, row sizes, powers, number
 * parsing and curves that picture code calls. Long loops poll OperationsAborted, which on one
 * chosen thread also runs an installed hook at intervals. That thread's id guards the plain,
 * unlocked hook record, while the abort flag is atomic and readable from any thread. The remaining
 * functions keep no state between calls.
 */
#include "picture/helpers.h"

#include <array>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <limits>
#include <stdexcept>
#include <thread>
#include <utility>

#include "platform/failures.h"
#include "platform/rtl.h"

namespace trovane {

// The three defaults sum to 100, so neutral pixels keep their level: 200, 200, 200 gives 20000 /
// 100 = 200.
int GrayWeightR = 21;
int GrayWeightG = 71;
int GrayWeightB = 8;
std::int64_t MemoryThresholdOverride = -1;
std::atomic<bool> AbortOperations{false};
std::string TempFolderOverride;

namespace {

// Used by the hook's own thread only.
struct PollHook {
    std::function<void()> hook;
    std::chrono::steady_clock::time_point last;
    // Stops recursion when the hook itself reaches a call to OperationsAborted.
    bool running = false;
};
PollHook g_poll;
// Read by the row checks of every thread (I/O workers too): only the hook's thread goes on.
std::atomic<std::thread::id> g_poll_thread{};

}  // namespace

bool OperationsAborted() {
    if (g_poll_thread.load(std::memory_order_acquire) == std::this_thread::get_id() &&
        !g_poll.running) {
        const auto now = std::chrono::steady_clock::now();
        if (now - g_poll.last >= std::chrono::milliseconds(100)) {
            g_poll.running = true;
            // A failing hook must not end the operation that polls it.
            platform::IgnoreFailure([] { g_poll.hook(); });
            g_poll.running = false;
            // Stamped after the hook returns, so a slow hook still leaves a full 100 ms before its
            // next run.
            g_poll.last = std::chrono::steady_clock::now();
        }
    }
    // Loaded after the hook, so a stop the hook has just requested is reported by this same call.
    return AbortOperations.load(std::memory_order_relaxed);
}

void SetOperationsPollHook(std::function<void()> Hook) {
    // A default id matches no running thread, so polling is off while the record changes. The id
    // is published again only once hook and time are set, and an empty hook leaves it off.
    g_poll_thread.store(std::thread::id{}, std::memory_order_release);
    g_poll.hook = std::move(Hook);
    g_poll.last = std::chrono::steady_clock::now();
    if (g_poll.hook) g_poll_thread.store(std::this_thread::get_id(), std::memory_order_release);
}

bool IsDirectory(const std::string& Path) { return platform::DirectoryExists(Path); }

void CreateDirectoryPath(const std::string& Path) {
    if (Path.empty()) throw std::runtime_error("Cannot Create Directory");
    platform::ForceDirectories(Path);  // a part that cannot be made is left out silently
}

int CountMaskBits(std::uint32_t Mask) {
    // Without this exit the shift loop below would never find a set bit and would not end.
    if (Mask == 0) return 0;
    while ((Mask & 1u) == 0) Mask >>= 1;
    int n = 0;
    // Stops at the first clear bit, so a split mask such as 0xF0F counts 4, not 8.
    while (Mask & 1u) {
        ++n;
        Mask >>= 1;
    }
    return n;
}

int CeilLog2(std::uint32_t N) {
    if (N == 0) return -1;
    // Index of the top set bit; __builtin_clz is undefined for 0, hence the exit above. For 5 it
    // is 2, and as 5 is no power of two the result is 3.
    const int high = 31 - __builtin_clz(N);
    return (N & (N - 1)) != 0 ? high + 1 : high;
}

std::int64_t CalcRowLength(std::int64_t Width, int BitCount, int AlignBits) {
    if (Width <= 0 || BitCount <= 0 || AlignBits <= 0) return 0;
    const std::int64_t bits = Width * BitCount;
    // Rounds up to whole 32-bit words: 10 pixels of 24 bits are 240 bits, 8 words, 32 bytes.
    if (AlignBits == 32) return (bits + 31) / 32 * 4;
    return AlignBits / 8 * ((bits + AlignBits - 1) / AlignBits);
}

int PixelFormatBits(platform::TPixelFormat Format) {
    switch (Format) {
    case platform::pf1bit: return 1;
    case platform::pf4bit: return 4;
    case platform::pf8bit: return 8;
    case platform::pf15bit: return 15;
    case platform::pf16bit: return 16;
    case platform::pf24bit: return 24;
    case platform::pf32bit: return 32;
    // Other formats count as 0 bits, which makes TBitmapRowLength return 0.
    default: return 0;
    }
}

std::int64_t TBitmapRowLength(std::int64_t Width, platform::TPixelFormat Format) {
    return CalcRowLength(Width, PixelFormatBits(Format), 32);
}

namespace {
constexpr std::array<std::uint8_t, 256> make_reversed_bytes() {
    std::array<std::uint8_t, 256> table{};
    for (int b = 0; b < 256; ++b) {
        int r = 0;
        for (int bit = 0; bit < 8; ++bit) {
            // Mirrors bit 0 to bit 7 and so on: 0x06 becomes 0x60.
            if (b & (1 << bit)) r |= 0x80 >> bit;
        }
        table[static_cast<std::size_t>(b)] = static_cast<std::uint8_t>(r);
    }
    return table;
}
constexpr std::array<std::uint8_t, 256> kReversedBytes = make_reversed_bytes();
}  // namespace

std::uint8_t ReverseByteBits(std::uint8_t B) { return kReversedBytes[B]; }

std::uint32_t ReverseBits32(std::uint32_t V) {
    // Bytes swap ends as well as being mirrored, so 1 becomes 0x80000000.
    return static_cast<std::uint32_t>(kReversedBytes[V & 0xFF]) << 24 |
           static_cast<std::uint32_t>(kReversedBytes[(V >> 8) & 0xFF]) << 16 |
           static_cast<std::uint32_t>(kReversedBytes[(V >> 16) & 0xFF]) << 8 |
           static_cast<std::uint32_t>(kReversedBytes[V >> 24]);
}

long double IntPower(long double Base, int Exponent) {
    if (Exponent == 0) return 1.0L;
    if (Exponent < 0 && Base == 0.0L) return std::numeric_limits<long double>::infinity();
    // The magnitude in 64 bits: -INT_MIN does not fit an int.
    std::int64_t e = Exponent < 0 ? -static_cast<std::int64_t>(Exponent) : Exponent;
    long double result = 1.0L;
    long double square = Base;
    while (e > 0) {
        // Each set bit of the exponent multiplies in its square: 5 is binary 101, so Base and
        // Base^4 are taken.
        if (e & 1) result *= square;
        square *= square;
        e >>= 1;
    }
    return Exponent < 0 ? 1.0L / result : result;
}

long double Power(long double Base, long double Exponent) {
    if (Exponent == 0.0L) return 1.0L;
    if (Base == 0.0L) return Exponent > 0.0L ? 0.0L : std::numeric_limits<long double>::infinity();
    if (std::trunc(Exponent) == Exponent && std::fabs(Exponent) <= 2147483647.0L)
        return IntPower(Base, static_cast<int>(Exponent));
    if (Base < 0.0L) {
        // Past the int range an integral exponent still has a sign rule; a fractional one has no
        // real result.
        if (std::trunc(Exponent) == Exponent) return std::pow(Base, Exponent);
        return std::numeric_limits<long double>::quiet_NaN();
    }
    // Only a positive base gets here, so the logarithm is defined.
    return std::exp(Exponent * std::log(Base));
}

double ParseFloatAnySeparator(const std::string& S, double Default) {
    double value = 0;
    if (platform::TryStrToFloat(S, value)) return value;
    std::string other = S;
    const std::string::size_type comma = other.find(',');
    if (comma != std::string::npos) {
        // Only the first comma is swapped, and a dot is tried only when there is no comma.
        other[comma] = '.';
    } else {
        const std::string::size_type dot = other.find('.');
        if (dot == std::string::npos) return Default;
        other[dot] = ',';
    }
    return platform::TryStrToFloat(other, value) ? value : Default;
}

void CalcBezierPoints(TPoint P0, TPoint P1, TPoint P2, TPoint P3, TPoint* Points, int Count) {
    if (Count <= 0 || Points == nullptr) return;
    const long double dt = 1.0L / Count;
    long double t = 0;
    const auto round = [](long double v) {
        return static_cast<int>(std::nearbyint(v));
    };  // half to even
    for (int i = 0; i < Count; ++i) {
        // Advanced before use, so the first point is at 1/Count and P0 is skipped.
        t += dt;
        const long double t2 = t * t;
        const long double t3 = t2 * t;
        // The four weights sum to 1. At t = 0.5 they are 0.125, 0.375, 0.375 and 0.125, so x
        // values 0, 0, 10, 10 give 5.
        const long double b0 = 1 - 3 * t + 3 * t2 - t3;
        const long double b1 = 3 * t - 6 * t2 + 3 * t3;
        const long double b2 = 3 * t2 - 3 * t3;
        Points[i].x = round(P0.x * b0 + P1.x * b1 + P2.x * b2 + P3.x * t3);
        Points[i].y = round(P0.y * b0 + P1.y * b1 + P2.y * b2 + P3.y * t3);
    }
}

}  // namespace trovane
