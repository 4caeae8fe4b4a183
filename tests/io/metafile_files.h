#pragma once
// Small metafiles built in the tests: EMF records and headers, WMF files framed by the
// placeable header or their window, and the DIBs that bitmap records carry.

#include <algorithm>
#include <cstdint>
#include <initializer_list>

#include "tests/common/test_kit.h"

namespace trovane::metafile_files {

using testkit::append_le32;
using testkit::Bytes;

// An EMF record: type, size, the 32-bit fields.
inline void add_record(Bytes& b, std::uint32_t type, std::initializer_list<std::uint32_t> fields) {
    append_le32(b, type);
    append_le32(b, static_cast<std::uint32_t>(8 + 4 * fields.size()));
    for (std::uint32_t f : fields) append_le32(b, f);
}

// The header of an EMF of 100 x 50 device pixels (1 mm each) with three handles.
inline Bytes emf_header() {
    Bytes b;
    add_record(b, 1, {0,          0,       99,    49,    // bounds
                      0,          0,       10000, 5000,  // frame, 0.01 mm
                      0x464D4520, 0x10000, 0,     0,     // signature, version, bytes, records
                      3,                                 // handles (and the reserved word)
                      0,          0,       0,            // description, palette
                      100,        50,      100,   50});  // device pixels, millimetres
    return b;
}

// The header and a solid brush (red unless told otherwise, a COLORREF) with the null pen
// selected: what follows fills without an outline.
inline Bytes emf_fill_start(std::uint32_t color = 0x0000FF) {
    Bytes b = emf_header();
    add_record(b, 39, {1, 0, color, 0});  // CREATEBRUSHINDIRECT, solid
    add_record(b, 37, {1});               // SELECTOBJECT
    add_record(b, 37, {0x80000008});      // the null pen
    return b;
}

// An EMF that fills a rectangle (red unless told otherwise) over the left half and leaves the
// rest unpainted.
inline Bytes small_emf(std::uint32_t color = 0x0000FF) {
    Bytes b = emf_fill_start(color);
    add_record(b, 43, {0, 0, 50, 50});  // RECTANGLE
    add_record(b, 14, {0, 0, 20});      // EOF
    return b;
}

// A WMF record: its size in 16-bit words, the function, the parameters.
inline void add_wmf_record(Bytes& b, std::uint16_t function, std::initializer_list<int> params) {
    const std::uint32_t words = 3 + static_cast<std::uint32_t>(params.size());
    testkit::append_le32(b, words);
    testkit::append_le16(b, function);
    for (int v : params) testkit::append_le16(b, static_cast<std::uint16_t>(v));
}

// A WMF whose frame is 1000 x 500 logical units from (o, o): the placeable header's box (1000
// units per inch) or, without it, the window. A red rectangle with no pen covers a tenth to a
// fifth of the frame: 100..200 x 50..100 from the frame's corner.
// Records of the caller's take the rectangle's place when given.
inline Bytes framed_wmf(bool placeable, int o, const Bytes& drawing = {}) {
    Bytes rec;
    add_wmf_record(rec, 0x020B, {o, o});                  // SETWINDOWORG y, x
    add_wmf_record(rec, 0x020C, {500, 1000});             // SETWINDOWEXT height, width
    add_wmf_record(rec, 0x02FC, {0, 0x00FF, 0x0000, 0});  // CREATEBRUSHINDIRECT solid red
    add_wmf_record(rec, 0x012D, {0});                     // SELECTOBJECT
    add_wmf_record(rec, 0x02FA, {5, 0, 0, 0, 0});         // CREATEPENINDIRECT null
    add_wmf_record(rec, 0x012D, {1});                     // SELECTOBJECT
    if (drawing.empty())
        add_wmf_record(rec, 0x041B,
                       {o + 100, o + 200, o + 50, o + 100});  // bottom, right, top, left
    else
        rec.insert(rec.end(), drawing.begin(), drawing.end());
    add_wmf_record(rec, 0x0000, {});  // EOF
    Bytes b;
    if (placeable) {
        const auto u = [](int v) { return static_cast<std::uint16_t>(v); };
        const std::uint16_t words[] = {0xCDD7,      0x9AC6,     0,    u(o), u(o),
                                       u(o + 1000), u(o + 500), 1000, 0,    0};
        std::uint16_t sum = 0;
        for (std::uint16_t w : words) {
            testkit::append_le16(b, w);
            sum ^= w;
        }
        testkit::append_le16(b, sum);
    }
    testkit::append_le16(b, 1);       // in memory
    testkit::append_le16(b, 9);       // header words
    testkit::append_le16(b, 0x0300);  // version
    testkit::append_le32(b, static_cast<std::uint32_t>(9 + rec.size() / 2));
    testkit::append_le16(b, 3);  // objects
    std::uint32_t largest = 0;
    for (std::size_t at = 0; at + 4 <= rec.size();) {
        const std::uint32_t words = rec[at] | rec[at + 1] << 8 | rec[at + 2] << 16;
        largest = std::max(largest, words);
        at += 2 * words;
    }
    testkit::append_le32(b, largest);
    testkit::append_le16(b, 0);
    b.insert(b.end(), rec.begin(), rec.end());
    return b;
}

inline  // A DIB: BITMAPINFOHEADER of w x h (bottom-up), the colour table, then the rows as given.
    Bytes
    dib(int w, int h, int bits, std::initializer_list<std::uint32_t> table,
        std::initializer_list<std::uint8_t> rows) {
    Bytes b;
    for (std::uint32_t v : {40u, static_cast<std::uint32_t>(w), static_cast<std::uint32_t>(h)})
        append_le32(b, v);
    testkit::append_le16(b, 1);
    testkit::append_le16(b, static_cast<std::uint16_t>(bits));
    for (std::uint32_t v : {0u, 0u, 0u, 0u, static_cast<std::uint32_t>(table.size()), 0u})
        append_le32(b, v);
    for (std::uint32_t q : table) append_le32(b, q);
    b.insert(b.end(), rows.begin(), rows.end());
    return b;
}

}  // namespace trovane::metafile_files
