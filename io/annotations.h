#pragma once
// The annotation marks of TIFF pages (lines, texts, pictures) and the screen resolution their
// text heights refer to.

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/object.h"

namespace trovane {

class TPxBitmap;

// The display's logical resolution that text heights of annotations refer to; the windows set
// it from the screen at start-up. A value below 1 is taken as 96.
extern std::int32_t ScreenDpiX;
extern std::int32_t ScreenDpiY;

// One mark of a TIFF page's annotation block (private tag 32932).
class TPxImagingObject : public platform::TObject {
public:
    TPxImagingObject();
    ~TPxImagingObject() override;
    TPxImagingObject(const TPxImagingObject&) = delete;
    TPxImagingObject& operator=(const TPxImagingObject&) = delete;

    struct Point {
        std::int32_t X = 0;
        std::int32_t Y = 0;
    };

    // The mark's attribute record as stored: type (int32 at byte 0), text height (int32 at 48).
    std::array<std::uint8_t, 164> Attributes{};
    std::vector<Point> Points;  // line marks
    std::int32_t PointCount = 0;
    std::string Text;  // text marks, without the terminating zero
    bool HasText = false;
    std::unique_ptr<TPxBitmap> Picture;  // picture marks
};

// The marks of one page, in block order.
class TPxImagingAnnot : public platform::TObject {
public:
    TPxImagingAnnot();
    ~TPxImagingAnnot() override;
    TPxImagingAnnot(const TPxImagingAnnot&) = delete;
    TPxImagingAnnot& operator=(const TPxImagingAnnot&) = delete;

    void Clear();
    // Clear, then a copy of every mark of Source (pictures through Assign).
    void CopyFrom(const TPxImagingAnnot& Source);
    // Appends the marks of an annotation block (the data of TIFF tag 32932). Every read stays
    // within Size: a record cut short ends the block, keeping the marks read in full before it.
    void LoadFromBuffer(const std::uint8_t* Data, std::int64_t Size);
    // The annotation block of every mark; empty when there are none.
    std::vector<std::uint8_t> SaveToBuffer() const;

    std::vector<std::unique_ptr<TPxImagingObject>> Objects;
};

}  // namespace trovane
