/*
 * Converts pixel rows between two ICC colour profiles through LittleCMS. A TPxICC owns its profile
 * bytes, the handle opened from them and one transform. Transform builds that transform on first
 * use or when a row format changes, then widens the source row to 16-bit records, runs the library
 * and narrows the result to bytes. A refused transform is remembered, and closing the profile or
 * freeing the transform forgets that.
 */
#include "io/icc.h"

#include <lcms2.h>

#include <algorithm>
#include <cstring>

namespace trovane {

namespace {

// Every 8-bit value is widened to 16 bits (v * 257) into records of four channels, then
// translated; the library is told how many of the four channels each colour type uses.
struct ColourType {
    cmsUInt32Number format;  // LittleCMS format of a 4 x 16-bit record
    bool valid;
};

ColourType colour_type(TPxRowFormat f) {
    switch (f) {
    case pxrfRgb:
    case pxrfBgr:
    case pxrfRgb48:
    case pxrfRgb48Swapped:
        // The used and extra channels add up to four, so a record stays 8 bytes whatever the
        // colour type. BGR rows count as RGB here because fill_input has exchanged them by then.
        return {COLORSPACE_SH(PT_RGB) | CHANNELS_SH(3) | EXTRA_SH(1) | BYTES_SH(2), true};
    case pxrfCmyk:
    case pxrfCmyk6: return {COLORSPACE_SH(PT_CMYK) | CHANNELS_SH(4) | BYTES_SH(2), true};
    case pxrfCieLab:
        return {COLORSPACE_SH(PT_Lab) | CHANNELS_SH(3) | EXTRA_SH(1) | BYTES_SH(2), true};
    case pxrfGray8:
        return {COLORSPACE_SH(PT_GRAY) | CHANNELS_SH(1) | EXTRA_SH(3) | BYTES_SH(2), true};
    case pxrfThreeChannel:
        return {COLORSPACE_SH(PT_MCH3) | CHANNELS_SH(3) | EXTRA_SH(1) | BYTES_SH(2), true};
    }
    return {0, false};
}

void fill_input(TPxRowFormat f, std::uint8_t* src, std::uint16_t* out, std::int32_t count) {
    // Multiplying by 257 repeats the byte in both halves: 128 becomes 32896 (0x8080) and 255
    // becomes 65535, so the range is filled exactly.
    const auto wide = [](std::uint8_t v) { return static_cast<std::uint16_t>(v * 257); };
    for (std::int32_t i = 0; i < count; ++i) {
        std::uint16_t* o = out + 4 * static_cast<std::size_t>(i);
        switch (f) {
        case pxrfBgr: {
            std::uint8_t* p = src + 3 * static_cast<std::size_t>(i);
            // The exchange is made in the caller's row, and the next case then reads it as RGB.
            // Passing the same row again would exchange it back.
            std::swap(p[0], p[2]);
            [[fallthrough]];
        }
        case pxrfRgb:
        case pxrfThreeChannel:
        case pxrfCieLab: {
            const std::uint8_t* p = src + 3 * static_cast<std::size_t>(i);
            o[0] = wide(p[0]);
            o[1] = wide(p[1]);
            o[2] = wide(p[2]);
            break;
        }
        case pxrfCmyk: {
            const std::uint8_t* p = src + 4 * static_cast<std::size_t>(i);
            // The row stores 255 - ink while the library expects the ink itself, so a stored 255
            // becomes 0, no ink.
            for (int c = 0; c < 4; ++c) o[c] = wide(static_cast<std::uint8_t>(255 - p[c]));
            break;
        }
        case pxrfCmyk6: {
            const std::uint8_t* p = src + 6 * static_cast<std::size_t>(i);
            for (int c = 0; c < 4; ++c) o[c] = wide(p[c]);
            break;
        }
        // The other three channels keep the zeros the buffer was made with; the format declares
        // them as extra.
        case pxrfGray8: o[0] = wide(src[i]); break;
        case pxrfRgb48:
        case pxrfRgb48Swapped: {
            const std::uint8_t* p = src + 6 * static_cast<std::size_t>(i);
            // The bytes 0x34, 0x12 give 0x1234 for pxrfRgb48 and 0x3412 for the swapped layout.
            for (int c = 0; c < 3; ++c) {
                const std::uint8_t lo = p[2 * c], hi = p[2 * c + 1];
                o[c] = f == pxrfRgb48 ? static_cast<std::uint16_t>(lo | (hi << 8))
                                      : static_cast<std::uint16_t>(hi | (lo << 8));
            }
            break;
        }
        }
    }
}

}  // namespace

TPxICC::~TPxICC() { Clear(); }

bool TPxICC::LoadColorManagementLibrary() { return true; }

void TPxICC::LoadFromMemory(const void* Data, std::int32_t Size) {
    Clear();
    if (Data == nullptr || Size <= 0) return;
    const auto* p = static_cast<const std::uint8_t*>(Data);
    m_bytes.assign(p, p + Size);
    OpenProfile();
}

void TPxICC::Assign(const TPxICC& Source) {
    // Clear would wipe the bytes about to be copied. Past this point the bytes are copied and
    // opened anew, so the two objects do not share a handle.
    if (&Source == this) return;
    Clear();
    m_bytes = Source.m_bytes;
    OpenProfile();
}

void TPxICC::LoadSRGB() {
    Clear();
    if (LoadColorManagementLibrary()) m_profile = cmsCreate_sRGBProfile();
}

void TPxICC::OpenProfile() {
    // A profile already open is kept, so a repeated call leaks no handle. Bytes the library
    // refuses leave the handle null and IsValid false.
    if (!LoadColorManagementLibrary() || m_bytes.empty() || m_profile != nullptr) return;
    m_profile = cmsOpenProfileFromMem(m_bytes.data(), static_cast<cmsUInt32Number>(m_bytes.size()));
}

void TPxICC::CloseProfile() {
    // The bytes stay, so OpenProfile can open the profile again; Clear drops them too.
    FreeTransform();
    if (m_profile != nullptr) cmsCloseProfile(static_cast<cmsHPROFILE>(m_profile));
    m_profile = nullptr;
    m_source_format = pxrfRgb;
    m_dest_format = pxrfRgb;
}

void TPxICC::Clear() {
    CloseProfile();
    m_bytes.clear();
    m_bytes.shrink_to_fit();
    m_transform_applied = false;
}

void TPxICC::FreeTransform() {
    if (m_transform != nullptr) cmsDeleteTransform(static_cast<cmsHTRANSFORM>(m_transform));
    m_transform = nullptr;
    // Forgetting the failure lets the next Transform call try again.
    m_transform_failed = false;
}

bool TPxICC::Transform(TPxICC& Dest, TPxRowFormat SourceFormat, TPxRowFormat DestFormat,
                       void* Source, void* DestRow, std::int32_t Count) {
    const bool same_formats = m_source_format == SourceFormat && m_dest_format == DestFormat;
    // A profile the library refuses is not parsed again for every row: a broken table of some
    // megabytes took half a second a row (tests/data/jpeg/icc-lut-past-end.jpg).
    if (m_transform == nullptr && m_transform_failed && same_formats) return false;
    if (m_transform == nullptr || !same_formats) {
        FreeTransform();
        const ColourType in = colour_type(SourceFormat);
        const ColourType out = colour_type(DestFormat);
        // With a profile missing the library is not asked and no failure is noted, so a later call
        // tries again once both profiles are open.
        if (m_profile != nullptr && Dest.m_profile != nullptr && in.valid && out.valid) {
            m_transform = cmsCreateTransform(static_cast<cmsHPROFILE>(m_profile), in.format,
                                             static_cast<cmsHPROFILE>(Dest.m_profile), out.format,
                                             INTENT_PERCEPTUAL, cmsFLAGS_HIGHRESPRECALC);
            m_transform_failed = m_transform == nullptr;
        }
        m_source_format = SourceFormat;
        m_dest_format = DestFormat;
    }
    if (m_transform == nullptr) return false;
    // With no pixels or a null row nothing is converted, yet the call succeeds since the transform
    // exists.
    if (Count > 0 && Source != nullptr && DestRow != nullptr) {
        std::vector<std::uint16_t> input(4 * static_cast<std::size_t>(Count), 0);
        std::vector<std::uint16_t> output(4 * static_cast<std::size_t>(Count), 0);
        fill_input(SourceFormat, static_cast<std::uint8_t*>(Source), input.data(), Count);
        cmsDoTransform(static_cast<cmsHTRANSFORM>(m_transform), input.data(), output.data(),
                       static_cast<cmsUInt32Number>(Count));
        if (DestFormat == pxrfBgr) {
            auto* d = static_cast<std::uint8_t*>(DestRow);
            for (std::int32_t i = 0; i < Count; ++i) {
                const std::uint16_t* o = output.data() + 4 * static_cast<std::size_t>(i);
                // The result comes as red, green, blue and is stored in reverse. Keeping the high
                // byte undoes the widening: 32896 gives 128 again.
                d[3 * i + 0] = static_cast<std::uint8_t>(o[2] >> 8);
                d[3 * i + 1] = static_cast<std::uint8_t>(o[1] >> 8);
                d[3 * i + 2] = static_cast<std::uint8_t>(o[0] >> 8);
            }
        }
    }
    m_transform_applied = true;
    return true;
}

}  // namespace trovane
