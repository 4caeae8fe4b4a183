/*
 * Reads and writes 16- and 32-bit unsigned integers one byte at a time, so neither the host's byte
 * order nor the pointer's alignment matters; the caller supplies two or four accessible bytes.
 */
#pragma once
// Fixed-order integers in file bytes: "le" for Intel order (BMP, TIFF II, AVI), "be" for
// Motorola order (JPEG, TIFF MM, JPEG 2000).

#include <cstdint>

namespace trovane {

inline std::uint16_t le16(const std::uint8_t* p) {
    return static_cast<std::uint16_t>(p[0] | p[1] << 8);
}
inline std::uint32_t le32(const std::uint8_t* p) {
    // Widened before shifting: a bare p[3] is promoted to signed int, where 0x80 << 24 does not
    // fit.
    return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
           static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}
inline std::uint16_t be16(const std::uint8_t* p) {
    return static_cast<std::uint16_t>(p[0] << 8 | p[1]);
}
inline std::uint32_t be32(const std::uint8_t* p) {
    return static_cast<std::uint32_t>(p[0]) << 24 | static_cast<std::uint32_t>(p[1]) << 16 |
           static_cast<std::uint32_t>(p[2]) << 8 | static_cast<std::uint32_t>(p[3]);
}

inline void put_le16(std::uint8_t* p, std::uint32_t v) {
    p[0] = static_cast<std::uint8_t>(v);
    p[1] = static_cast<std::uint8_t>(v >> 8);
}
inline void put_le32(std::uint8_t* p, std::uint32_t v) {
    // put_le16 drops the bits above 16, so no mask is needed: 0x11223344 is stored as 44 33 22 11.
    put_le16(p, v);
    put_le16(p + 2, v >> 16);
}
inline void put_be16(std::uint8_t* p, std::uint32_t v) {
    p[0] = static_cast<std::uint8_t>(v >> 8);
    p[1] = static_cast<std::uint8_t>(v);
}
inline void put_be32(std::uint8_t* p, std::uint32_t v) {
    put_be16(p, v >> 16);
    put_be16(p + 2, v);
}

}  // namespace trovane
