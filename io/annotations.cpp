#include "io/annotations.h"

#include "picture/bitmap.h"

namespace trovane {

TPxImagingObject::TPxImagingObject() = default;
TPxImagingObject::~TPxImagingObject() = default;

TPxImagingAnnot::TPxImagingAnnot() = default;
TPxImagingAnnot::~TPxImagingAnnot() = default;

void TPxImagingAnnot::Clear() { Objects.clear(); }

void TPxImagingAnnot::CopyFrom(const TPxImagingAnnot& Source) {
    if (&Source == this) return;
    Clear();
    for (const auto& src : Source.Objects) {
        auto o = std::make_unique<TPxImagingObject>();
        o->Attributes = src->Attributes;
        o->Points = src->Points;
        o->PointCount = src->PointCount;
        o->Text = src->Text;
        o->HasText = src->HasText;
        if (src->Picture) {
            o->Picture = std::make_unique<TPxBitmap>();
            o->Picture->Assign(*src->Picture);
        }
        Objects.push_back(std::move(o));
    }
}

}  // namespace trovane
