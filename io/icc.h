#pragma once
// ICC colour profiles and the row layouts their transforms convert between.

#include <cstdint>
#include <vector>

#include "platform/object.h"

namespace trovane {

// Layout of a row of pixels for the row converter. Stored by number: keep the values.
enum TPxRowFormat : std::uint8_t {
    pxrfRgb = 0,           // red, green, blue
    pxrfBgr = 1,           // blue, green, red (pxRGB24, TRGB)
    pxrfCmyk = 2,          // four complemented ink bytes (255 - ink), as pxCMYK
    pxrfCmyk6 = 3,         // six bytes a pixel, the first four as pxrfCmyk's inks, not complemented
    pxrfCieLab = 4,        // L, then a and b as signed bytes
    pxrfGray8 = 5,         // grey byte
    pxrfRgb48 = 6,         // red, green, blue 16-bit little-endian words
    pxrfRgb48Swapped = 7,  // red, green, blue 16-bit words, high byte first
    pxrfThreeChannel = 8,  // three bytes of a generic three-channel space
};

// One ICC colour profile of the per-picture parameters: the profile embedded in the file read or
// the working sRGB profile. It keeps a copy of the profile's bytes, opens the profile through
// LittleCMS and converts rows between two profiles through a cached transform.
class TPxICC : public platform::TObject {
public:
    TPxICC() = default;
    ~TPxICC() override;
    TPxICC(const TPxICC&) = delete;
    TPxICC& operator=(const TPxICC&) = delete;

    // True when the colour management library can be used (it is linked in).
    static bool LoadColorManagementLibrary();

    // Keeps a copy of Size bytes and opens them as a profile.
    void LoadFromMemory(const void* Data, std::int32_t Size);
    void Assign(const TPxICC& Source);
    // Opens the working sRGB profile; it has no bytes of its own.
    void LoadSRGB();
    void OpenProfile();
    void CloseProfile();
    void Clear();
    // A profile is open.
    bool IsValid() const { return m_profile != nullptr; }
    void FreeTransform();
    // Converts Count pixels of Source from this profile to Dest's into DestRow; only pxrfBgr
    // output is produced. False when no transform can be made. A pxrfBgr Source row has red and
    // blue exchanged in place.
    bool Transform(TPxICC& Dest, TPxRowFormat SourceFormat, TPxRowFormat DestFormat, void* Source,
                   void* DestRow, std::int32_t Count);

    // The held profile bytes (empty when none).
    const std::uint8_t* ProfileData() const { return m_bytes.empty() ? nullptr : m_bytes.data(); }
    std::int32_t ProfileSize() const { return static_cast<std::int32_t>(m_bytes.size()); }
    bool TransformApplied() const { return m_transform_applied; }

private:
    std::vector<std::uint8_t> m_bytes;
    void* m_profile = nullptr;  // cmsHPROFILE
    bool m_transform_applied = false;
    void* m_transform = nullptr;      // cmsHTRANSFORM
    bool m_transform_failed = false;  // for m_source_format and m_dest_format
    TPxRowFormat m_source_format = pxrfRgb;
    TPxRowFormat m_dest_format = pxrfRgb;
};

}  // namespace trovane
