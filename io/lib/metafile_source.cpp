/*
 * Draws Windows metafiles with Qt and loads WMF and EMF files into the component's picture.
 * RenderMetafile reads the file, asks for its natural size, settles the target size, has the
 * drawing made on a transparent QImage and blends that over the background colour into the bitmap.
 * For WMF, PlayWmf lets libwmf walk the records and call back into the dev_ functions here. They
 * share one WmfCanvas, reached through the API's device_data, which holds the painter, the scale
 * and the clip. The canvas must therefore be attached before any play, and its painter and scale
 * set before the play that draws.
 */
#include "io/lib/metafile_source.h"

#include <QColor>
#include <QFont>
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QPen>

// After Qt: libwmf's headers define short macro names that Qt's own use.
#include <libwmf/api.h>
#include <libwmf/defs.h>
#include <libwmf/ipa.h>
#include <libwmf/macro.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <vector>

#include "io/format_detect.h"
#include "io/imaging_io.h"
#include "io/io_params.h"
#include "io/lib/emf_render.h"
#include "io/limits.h"
#include "picture/bitmap.h"
#include "picture/streams.h"
#include "platform/byte_order.h"
#include "platform/stream.h"

namespace trovane {

namespace {

// ---- A libwmf device that draws with QPainter ----
// libwmf plays the records and maps them into its own device space; the device turns that
// space (the picture's bounding box) into the image's pixels.

struct WmfCanvas {
    QImage* image = nullptr;
    QPainter* painter = nullptr;  // none while the size is probed
    // The frame in logical units when the file has one, else the area the records cover in
    // libwmf's device space; kx, ky are image pixels per unit of it.
    QRectF frame;
    // Selects the mapping in Use: true when frame is in logical units, false when it is already in
    // libwmf's device space.
    bool logical = false;
    double kx = 1, ky = 1;
    // libwmf's device space is the logical one less the window origin, times the pixel size
    // of the DC (its map mode, window and a viewport of its own): taken anew at each call.
    double sx = 1, sy = 1, ox = 0, oy = 0;
    // Zero doubles as "no drawing call seen yet"; PlayWmf multiplies the frame by these values to
    // get the natural size.
    double first_pw = 0, first_ph = 0;  // of the first drawing call
    // Set from EnsureTextDrawing before the drawing play; while false, dev_text draws nothing.
    bool text = false;
    bool clipped = false;
    QPainterPath clip;  // image pixels
    std::deque<QImage> bitmaps;

    // Recomputes the mapping for one call, since the records may change the DC's window or pixel
    // size between calls. With frame.left() 90, a window origin of 100, pixel_width 0.5 and kx 2,
    // sx is 4 and ox is -5. Logical x 110 arrives as 5 and maps to (5 + 5) * 4 = 40, which equals
    // (110 - 90) * 2.
    void Use(const wmfDC* dc) {
        const bool mapped = logical && dc != nullptr && std::isfinite(dc->pixel_width) &&
                            std::isfinite(dc->pixel_height) && dc->pixel_width != 0 &&
                            dc->pixel_height != 0;
        // The division below needs a finite, nonzero pixel size; otherwise coordinates are just
        // shifted by the frame's corner and scaled.
        if (!mapped) {
            sx = kx;
            sy = ky;
            ox = frame.left();
            oy = frame.top();
            return;
        }
        // Kept from the first mapped call and not overwritten later. The zero test works as a
        // marker because a zero pixel size has already been turned away above.
        if (first_pw == 0) {
            first_pw = dc->pixel_width;
            first_ph = dc->pixel_height;
        }
        // device = (logical - origin) * pw, so image = (device - (left - origin) * pw) * k / pw.
        sx = kx / dc->pixel_width;
        sy = ky / dc->pixel_height;
        ox = (frame.left() - dc->Window.Ox) * dc->pixel_width;
        oy = (frame.top() - dc->Window.Oy) * dc->pixel_height;
    }
    QPointF Map(const wmfD_Coord& c) const { return QPointF((c.x - ox) * sx, (c.y - oy) * sy); }
};

// The canvas set for the DC of a call; null while only the size is probed.
WmfCanvas* canvas_of(wmfAPI* api, const wmfDC* dc) {
    // Use runs before the painter is tested, so a play without a painter still records first_pw
    // and first_ph. device_data is not checked here and must point to a canvas during a play.
    auto* cv = static_cast<WmfCanvas*>(api->device_data);
    cv->Use(dc);
    return cv->painter != nullptr ? cv : nullptr;
}

QColor qcolor(const wmfRGB* c) { return QColor(c->r, c->g, c->b); }

// Builds the Qt pen from the DC's pen, with the width in image pixels under the mapping canvas_of
// has just set. A missing pen or PS_NULL gives no outline.
QPen pen_of(const WmfCanvas& cv, const wmfDC* dc) {
    const wmfPen* p = dc != nullptr ? dc->pen : nullptr;
    if (p == nullptr || WMF_PEN_STYLE(p) == PS_NULL) return QPen(Qt::NoPen);
    QPen pen(qcolor(WMF_PEN_COLOR(p)));
    // The scale can be negative when an axis is flipped, hence the absolute value. A width that is
    // not finite becomes 0, which Qt draws as a one-pixel line.
    const double w = std::abs(WMF_PEN_WIDTH(p) * cv.sx);
    pen.setWidthF(std::isfinite(w) ? std::min(w, 1e6) : 0);
    switch (WMF_PEN_STYLE(p)) {
    case PS_DASH: pen.setStyle(Qt::DashLine); break;
    case PS_DOT: pen.setStyle(Qt::DotLine); break;
    case PS_DASHDOT: pen.setStyle(Qt::DashDotLine); break;
    case PS_DASHDOTDOT: pen.setStyle(Qt::DashDotDotLine); break;
    // Other styles keep the solid line a QPen made from a colour starts with.
    default: break;
    }
    switch (WMF_PEN_ENDCAP(p)) {
    case PS_ENDCAP_SQUARE: pen.setCapStyle(Qt::SquareCap); break;
    case PS_ENDCAP_FLAT: pen.setCapStyle(Qt::FlatCap); break;
    default: pen.setCapStyle(Qt::RoundCap); break;
    }
    switch (WMF_PEN_JOIN(p)) {
    case PS_JOIN_BEVEL: pen.setJoinStyle(Qt::BevelJoin); break;
    case PS_JOIN_MITER: pen.setJoinStyle(Qt::MiterJoin); break;
    default: pen.setJoinStyle(Qt::RoundJoin); break;
    }
    return pen;
}

// Gives the fill for the DC's brush: none, a bitmap pattern, a hatch or a plain colour. A pattern
// brush whose bitmap was not decoded has null data and falls through to the brush's colour.
QBrush brush_of(const wmfDC* dc) {
    const wmfBrush* b = dc != nullptr ? dc->brush : nullptr;
    if (b == nullptr || WMF_BRUSH_STYLE(b) == BS_NULL) return QBrush(Qt::NoBrush);
    if ((WMF_BRUSH_STYLE(b) == BS_DIBPATTERN || WMF_BRUSH_STYLE(b) == BS_PATTERN) &&
        b->bmp.data != nullptr)
        return QBrush(*static_cast<const QImage*>(b->bmp.data));
    if (WMF_BRUSH_STYLE(b) == BS_HATCHED) {
        // Indexed by the hatch number of the brush, so the order matters; numbers from 6 up are
        // painted solid.
        static const Qt::BrushStyle hatch[] = {Qt::HorPattern,   Qt::VerPattern,
                                               Qt::FDiagPattern, Qt::BDiagPattern,
                                               Qt::CrossPattern, Qt::DiagCrossPattern};
        const unsigned h = WMF_BRUSH_HATCH(b);
        return QBrush(qcolor(WMF_BRUSH_COLOR(b)), h < 6 ? hatch[h] : Qt::SolidPattern);
    }
    return QBrush(qcolor(WMF_BRUSH_COLOR(b)));
}

// Every call draws under the clipping region libwmf last handed over.
void set_clip(WmfCanvas* cv) {
    // The clip path is in image pixels, so this must run while the painter has no transform of its
    // own.
    if (cv->clipped)
        cv->painter->setClipPath(cv->clip);
    else
        cv->painter->setClipping(false);
}

// Sets clip, pen and brush each time, so nothing carries over from the previous call. The path
// must already be in image pixels.
void draw(WmfCanvas* cv, const wmfDC* dc, const QPainterPath& path, bool fill, bool stroke) {
    set_clip(cv);
    cv->painter->setPen(stroke ? pen_of(*cv, dc) : QPen(Qt::NoPen));
    cv->painter->setBrush(fill ? brush_of(dc) : QBrush(Qt::NoBrush));
    cv->painter->drawPath(path);
}

// Applies to polygons and polypolygons; without a DC the odd-even rule is used.
Qt::FillRule fill_rule(const wmfDC* dc) {
    return dc != nullptr && dc->polyfillmode == WINDING ? Qt::WindingFill : Qt::OddEvenFill;
}

// Fills the device's open, close, begin and end entries, which need no work because PlayWmf sets
// up and ends the painter itself.
void dev_nothing(wmfAPI*) {}

void dev_pixel(wmfAPI* api, wmfDrawPixel_t* d) {
    WmfCanvas* cv = canvas_of(api, d->dc);
    if (cv == nullptr) return;
    const QPointF p = cv->Map(d->pt);
    set_clip(cv);
    // At least one image pixel each way, so a point survives being scaled down: a computed width
    // of 0.3 is drawn as 1.
    cv->painter->fillRect(QRectF(p, QSizeF(std::max(1.0, std::abs(d->pixel_width * cv->sx)),
                                           std::max(1.0, std::abs(d->pixel_height * cv->sy)))),
                          qcolor(&d->color));
}

// Shared by arc, chord and pie. An open arc is only stroked, while the other two are filled as
// well.
void arc_path(wmfAPI* api, wmfDrawArc_t* d, TMetafileArcKind kind) {
    WmfCanvas* cv = canvas_of(api, d->dc);
    if (cv == nullptr) return;
    // libwmf hands the arcs over counterclockwise on the page.
    draw(cv, d->dc,
         MetafileArc(QRectF(cv->Map(d->TL), cv->Map(d->BR)), cv->Map(d->start), cv->Map(d->end),
                     kind, false),
         kind != mfArc, true);
}
void dev_arc(wmfAPI* api, wmfDrawArc_t* d) { arc_path(api, d, mfArc); }
void dev_chord(wmfAPI* api, wmfDrawArc_t* d) { arc_path(api, d, mfChord); }
void dev_pie(wmfAPI* api, wmfDrawArc_t* d) { arc_path(api, d, mfPie); }

void dev_ellipse(wmfAPI* api, wmfDrawArc_t* d) {
    WmfCanvas* cv = canvas_of(api, d->dc);
    if (cv == nullptr) return;
    QPainterPath path;
    // Flipped axes can put the mapped corners the wrong way round; normalized() restores a
    // positive width and height. The other shapes below do the same.
    path.addEllipse(QRectF(cv->Map(d->TL), cv->Map(d->BR)).normalized());
    draw(cv, d->dc, path, true, true);
}

void dev_line(wmfAPI* api, wmfDrawLine_t* d) {
    WmfCanvas* cv = canvas_of(api, d->dc);
    if (cv == nullptr) return;
    QPainterPath path(cv->Map(d->from));
    path.lineTo(cv->Map(d->to));
    draw(cv, d->dc, path, false, true);
}

// Maps the points with the canvas's current scale, so it has to follow canvas_of in the same
// callback. A count of zero gives an empty path.
QPainterPath poly_path(const WmfCanvas& cv, const wmfD_Coord* pt, unsigned count, bool close) {
    QPainterPath path;
    for (unsigned i = 0; i < count; ++i) {
        if (i == 0)
            path.moveTo(cv.Map(pt[i]));
        else
            path.lineTo(cv.Map(pt[i]));
    }
    if (close && count > 0) path.closeSubpath();
    return path;
}

void dev_polyline(wmfAPI* api, wmfPolyLine_t* d) {
    WmfCanvas* cv = canvas_of(api, d->dc);
    if (cv == nullptr || d->pt == nullptr) return;
    draw(cv, d->dc, poly_path(*cv, d->pt, d->count, false), false, true);
}

void dev_polygon(wmfAPI* api, wmfPolyLine_t* d) {
    WmfCanvas* cv = canvas_of(api, d->dc);
    if (cv == nullptr || d->pt == nullptr) return;
    QPainterPath path = poly_path(*cv, d->pt, d->count, true);
    path.setFillRule(fill_rule(d->dc));
    draw(cv, d->dc, path, true, true);
}

void dev_polypolygon(wmfAPI* api, wmfPolyPoly_t* d) {
    WmfCanvas* cv = canvas_of(api, d->dc);
    if (cv == nullptr || d->pt == nullptr || d->count == nullptr) return;
    // All polygons go into one path so that the fill rule sees them together: under the odd-even
    // rule, a square inside another leaves a hole. Drawn one by one they would cover each other.
    QPainterPath path;
    path.setFillRule(fill_rule(d->dc));
    for (unsigned i = 0; i < d->npoly; ++i)
        if (d->pt[i] != nullptr) path.addPath(poly_path(*cv, d->pt[i], d->count[i], true));
    draw(cv, d->dc, path, true, true);
}

void dev_rectangle(wmfAPI* api, wmfDrawRectangle_t* d) {
    WmfCanvas* cv = canvas_of(api, d->dc);
    if (cv == nullptr) return;
    const QRectF box = QRectF(cv->Map(d->TL), cv->Map(d->BR)).normalized();
    QPainterPath path;
    // libwmf gives the full width and height of the corner ellipse, while Qt wants radii: a width
    // of 20 at scale 2 becomes a radius of 20 pixels.
    if (d->width > 0 || d->height > 0)
        path.addRoundedRect(box, std::abs(d->width * cv->sx) / 2, std::abs(d->height * cv->sy) / 2);
    else
        path.addRect(box);
    draw(cv, d->dc, path, true, true);
}

// Paints the rectangle with the current brush and no outline, whichever raster operation the
// record names.
void dev_rop(wmfAPI* api, wmfROP_Draw_t* d) {
    WmfCanvas* cv = canvas_of(api, d->dc);
    if (cv == nullptr) return;
    QPainterPath path;
    path.addRect(QRectF(cv->Map(d->TL), cv->Map(d->BR)).normalized());
    draw(cv, d->dc, path, true, false);
}

void dev_region_paint(wmfAPI* api, wmfPolyRectangle_t* d) {
    WmfCanvas* cv = canvas_of(api, d->dc);
    if (cv == nullptr || d->TL == nullptr || d->BR == nullptr) return;
    QPainterPath path;
    for (unsigned i = 0; i < d->count; ++i)
        path.addRect(QRectF(cv->Map(d->TL[i]), cv->Map(d->BR[i])).normalized());
    draw(cv, d->dc, path, true, false);
}

// Draws Latin-1 text in the DC's font and text colour, with the mapped point as the left end of
// its baseline.
void dev_text(wmfAPI* api, wmfDrawText_t* d) {
    WmfCanvas* cv = canvas_of(api, d->dc);
    if (cv == nullptr) return;
    if (!cv->text || d->str == nullptr || d->dc == nullptr) return;
    const wmfFont* f = d->dc->font;
    QFont font(f != nullptr && WMF_FONT_NAME(f) != nullptr ? QString::fromLatin1(WMF_FONT_NAME(f))
                                                           : QStringLiteral("Sans"));
    const double px = std::abs(d->font_height * cv->sy);
    // The range check precedes the cast to int because Qt needs a pixel size above zero, and
    // converting a value that is not finite is undefined.
    font.setPixelSize(static_cast<int>(std::clamp(std::isfinite(px) ? px : 1.0, 1.0, 65536.0)));
    if (f != nullptr) {
        font.setItalic(WMF_FONT_ITALIC(f) != 0);
        font.setUnderline(WMF_TEXT_UNDERLINE(f) != 0);
        font.setStrikeOut(WMF_TEXT_STRIKEOUT(f) != 0);
        // Integer division rounds the weight down to a multiple of ten before clamping: 455
        // becomes 450 and 950 becomes 900.
        font.setWeight(
            static_cast<QFont::Weight>(std::clamp(WMF_FONT_WEIGHT(f) / 10 * 10, 100, 900)));
    }
    // The clip comes before the translation below; set after it, the path would be shifted along
    // with the text.
    set_clip(cv);
    QPainter& p = *cv->painter;
    p.save();
    p.setFont(font);
    p.setPen(qcolor(&d->dc->textcolor));
    p.translate(cv->Map(d->pt));
    // Escapement counts tenths of a degree counterclockwise, while Qt turns clockwise for positive
    // angles: 900 becomes a rotation of -90. Moving the origin to the text's point first makes the
    // text turn about that point.
    if (f != nullptr && WMF_FONT_ESCAPEMENT(f) != 0) p.rotate(-WMF_FONT_ESCAPEMENT(f) / 10.0);
    p.drawText(QPointF(0, 0), QString::fromLatin1(d->str));
    p.restore();
}

// libwmf hands each bitmap over as a packed DIB to decode; the canvas keeps the pictures
// until the play ends (a deque: their addresses stay put).
void dev_bmp_read(wmfAPI* api, wmfBMP_Read_t* r) {
    // Cleared first so that each early return below leaves null data, which brush_of and
    // dev_bmp_draw test for.
    r->bmp.data = nullptr;
    r->bmp.width = 0;
    r->bmp.height = 0;
    auto* cv = static_cast<WmfCanvas*>(api->device_data);
    if (cv->painter == nullptr || r->buffer == nullptr || r->length <= 0) return;
    QImage image = MetafilePackedDib(r->buffer, static_cast<std::size_t>(r->length));
    // The size fields are 16 bits wide; a larger picture would be recorded with a truncated size.
    if (image.isNull() || image.width() > 0xFFFF || image.height() > 0xFFFF) return;
    cv->bitmaps.push_back(std::move(image));
    // Points into the canvas's deque, so the canvas owns the picture and libwmf only carries the
    // address.
    r->bmp.data = &cv->bitmaps.back();
    r->bmp.width = static_cast<U16>(cv->bitmaps.back().width());
    r->bmp.height = static_cast<U16>(cv->bitmaps.back().height());
}

void dev_bmp_draw(wmfAPI* api, wmfBMP_Draw_t* d) {
    WmfCanvas* cv = canvas_of(api, d->dc);
    if (cv == nullptr || d->bmp.data == nullptr) return;
    const QImage& image = *static_cast<const QImage*>(d->bmp.data);
    // The crop counts rows from the bottom, as the DIB stores them.
    const QRectF source(d->crop.x, image.height() - d->crop.y - d->crop.h, d->crop.w, d->crop.h);
    const QPointF at = cv->Map(d->pt);
    const QSizeF size(d->crop.w * d->pixel_width * cv->sx, d->crop.h * d->pixel_height * cv->sy);
    if (!std::isfinite(size.width()) || !std::isfinite(size.height())) return;
    set_clip(cv);
    cv->painter->drawImage(QRectF(at, size).normalized(), image, source);
}

void dev_bmp_free(wmfAPI*, wmfBMP* bmp) {
    // Releases the pixels but leaves the emptied QImage in the deque, so the other pictures'
    // addresses remain valid.
    if (bmp->data != nullptr) *static_cast<QImage*>(bmp->data) = QImage();
}
void dev_flood(wmfAPI*, wmfFlood_t*) {}
void dev_udata(wmfAPI*, wmfUserData_t*) {}
void dev_region(wmfAPI*, wmfPolyRectangle_t*) {}

// libwmf hands over the whole clipping region, as rectangles that do not overlap, whenever it
// changes; none means no clipping. A path of them clips in time linear in their number.
void dev_region_clip(wmfAPI* api, wmfPolyRectangle_t* d) {
    WmfCanvas* cv = canvas_of(api, d->dc);
    if (cv == nullptr) return;
    cv->clipped = d->count > 0 && d->TL != nullptr && d->BR != nullptr;
    // Rebuilt in image pixels with the mapping in force now; set_clip applies it at the next
    // drawing call. Later changes of the DC do not move it.
    cv->clip = QPainterPath();
    cv->clip.setFillRule(Qt::WindingFill);
    if (!cv->clipped) return;
    for (unsigned i = 0; i < d->count; ++i)
        cv->clip.addRect(QRectF(cv->Map(d->TL[i]), cv->Map(d->BR[i])).normalized());
}

// Called by wmf_api_create: puts our device in.
void qt_device_function(wmfAPI* api) {
    // Taken from libwmf's own allocator, so it is released with the API. If it fails,
    // function_reference is not set here, and PlayWmf tests for that.
    auto* fr = static_cast<wmfFunctionReference*>(wmf_malloc(api, sizeof(wmfFunctionReference)));
    if (fr == nullptr) return;
    // Entries not assigned below stay null rather than holding stray pointers.
    std::memset(fr, 0, sizeof *fr);
    fr->device_open = dev_nothing;
    fr->device_close = dev_nothing;
    fr->device_begin = dev_nothing;
    fr->device_end = dev_nothing;
    fr->flood_interior = dev_flood;
    fr->flood_exterior = dev_flood;
    fr->draw_pixel = dev_pixel;
    fr->draw_pie = dev_pie;
    fr->draw_chord = dev_chord;
    fr->draw_arc = dev_arc;
    fr->draw_ellipse = dev_ellipse;
    fr->draw_line = dev_line;
    fr->poly_line = dev_polyline;
    fr->draw_polygon = dev_polygon;
    fr->draw_polypolygon = dev_polypolygon;
    fr->draw_rectangle = dev_rectangle;
    fr->rop_draw = dev_rop;
    fr->bmp_draw = dev_bmp_draw;
    fr->bmp_read = dev_bmp_read;
    fr->bmp_free = dev_bmp_free;
    fr->draw_text = dev_text;
    fr->udata_init = dev_udata;
    fr->udata_copy = dev_udata;
    fr->udata_set = dev_udata;
    fr->udata_free = dev_udata;
    fr->region_frame = dev_region;
    fr->region_paint = dev_region_paint;
    fr->region_clip = dev_region_clip;
    api->function_reference = fr;
}

// Destroys the API on whichever return PlayWmf takes; a null pointer, left when creation fails, is
// skipped.
struct WmfApi {
    wmfAPI* api = nullptr;
    ~WmfApi() {
        if (api != nullptr) wmf_api_destroy(api);
    }
};

}  // namespace

// Works in 64 bits so that the products of two int sizes cannot overflow. For a natural 200 x 100,
// a Width of -1 with Height 50 gives 200 * 50 / 100 = 100. The division truncates, so a natural
// 1000 x 1 at Width 100 gives height 0 and thus 0 x 0.
void MetafileTargetSize(int NaturalWidth, int NaturalHeight, int& Width, int& Height) {
    std::int64_t w = Width, h = Height;
    const std::int64_t nw = NaturalWidth, nh = NaturalHeight;
    if (w < 0 && h < 0) {
        w = nw;
        h = nh;
    } else if (w < 0) {
        w = nh > 0 ? nw * h / nh : 0;
    } else if (h < 0) {
        h = nw > 0 ? nh * w / nw : 0;
    }
    if (w <= 0 || h <= 0) {
        Width = Height = 0;
        return;
    }
    const std::int64_t side = limits::kMaxMetafileSide;
    if (w > side || h > side) {
        // The longer side is set to the limit and the other follows: with a limit of 16000, 32000
        // x 8000 becomes 16000 x 4000. The floor of 1 keeps a very thin picture from vanishing.
        if (h > w) {
            w = std::max<std::int64_t>(1, w * side / h);
            h = side;
        } else {
            h = std::max<std::int64_t>(1, h * side / w);
            w = side;
        }
    }
    // Applied after the side limit. Both sides shrink by the square root of the ratio, so an area
    // four times the cap halves each of them.
    if (w * h > limits::kMaxMetafilePixels) {
        const double k =
            std::sqrt(static_cast<double>(limits::kMaxMetafilePixels) / static_cast<double>(w * h));
        w = std::max<std::int64_t>(1, static_cast<std::int64_t>(static_cast<double>(w) * k));
        h = std::max<std::int64_t>(1, static_cast<std::int64_t>(static_cast<double>(h) * k));
    }
    Width = static_cast<int>(w);
    Height = static_cast<int>(h);
}

constexpr std::uint32_t kPlaceableKey = 0x9AC6CDD7;

// libwmf sizes its record buffer by the header's largest record: a header that claims more
// than the file holds is refused before libwmf allocates (max-record-past-file.wmf).
bool wmf_header_sound(const std::uint8_t* data, std::size_t size) {
    // The placeable header takes 22 bytes and the standard header of 18 follows it; without the
    // key the standard header comes first.
    std::size_t at = size >= 4 && le32(data) == kPlaceableKey ? 22 : 0;
    if (size < at + 18) return false;
    const std::uint8_t* h = data + at;
    const std::uint32_t type = le16(h), header_words = le16(h + 2);
    // The field counts 16-bit words. Doubling it in 64 bits matters: 0x80000000 words would wrap
    // to 0 in 32 bits and pass the test.
    const std::uint64_t max_record_bytes = static_cast<std::uint64_t>(le32(h + 12)) * 2;
    return (type == 1 || type == 2) && header_words == 9 && max_record_bytes <= size - at;
}

// The metafile's frame in logical units: the placeable header's box, else the window that
// the first SETWINDOWORG and SETWINDOWEXT records set. Empty when the file has neither.
QRectF wmf_frame(const std::uint8_t* data, std::size_t size) {
    const auto s16 = [&](std::size_t at) {
        return static_cast<double>(static_cast<std::int16_t>(le16(data + at)));
    };
    if (le32(data) == kPlaceableKey)
        return QRectF(QPointF(s16(6), s16(8)), QPointF(s16(10), s16(12))).normalized();
    double org_x = 0, org_y = 0;
    bool have_org = false;
    // Records: size in 16-bit words, function, parameters (the last coordinate first).
    for (std::size_t at = 18; at + 6 <= size;) {
        const std::uint64_t bytes = static_cast<std::uint64_t>(le32(data + at)) * 2;
        const std::uint16_t function = le16(data + at + 4);
        // A record shorter than its own 6-byte head would stall or misalign the loop, and one
        // longer than the rest would be read past the buffer. Function 0 marks the end of the
        // records.
        if (bytes < 6 || bytes > size - at || function == 0) break;
        // Ten bytes are the 6-byte head and two 16-bit parameters. Only the first origin counts.
        if (bytes >= 10 && function == 0x020B && !have_org) {  // SETWINDOWORG
            org_y = s16(at + 6);
            org_x = s16(at + 8);
            have_org = true;
        } else if (bytes >= 10 && function == 0x020C) {  // SETWINDOWEXT
            // The first extent ends the search, using the origin seen so far or 0, 0. Origin (10,
            // 20) with extent (300, -200) spans y from 20 to -180, normalised to top -180 and
            // height 200. A zero extent gives an empty frame, which PlayWmf treats as no frame.
            return QRectF(QPointF(org_x, org_y), QPointF(org_x + s16(at + 8), org_y + s16(at + 6)))
                .normalized();
        }
        at += static_cast<std::size_t>(bytes);
    }
    return {};
}

// Works in passes over the same data: a scan for the area covered, for some files a play without a
// painter to learn the pixel size, then the play that draws. The natural size is set before the
// null Image return, so a size query costs no drawing.
bool PlayWmf(const std::uint8_t* Data, std::size_t Size, QImage* Image, int& NaturalWidth,
             int& NaturalHeight) {
    // wmf_mem_open takes the length as a long, so a larger size could not be passed on.
    if (Data == nullptr || Size == 0 || Size > static_cast<std::size_t>(LONG_MAX)) return false;
    if (!wmf_header_sound(Data, Size)) return false;
    WmfApi w;
    wmfAPI_Options options;
    std::memset(&options, 0, sizeof options);
    options.function = qt_device_function;
    // A record libwmf does not know is passed over, not fatal; what libwmf finds wrong goes
    // into its return value, not onto the terminal.
    const unsigned long flags =
        WMF_OPT_FUNCTION | WMF_OPT_IGNORE_NONFATAL | WMF_OPT_NO_ERROR | WMF_OPT_NO_DEBUG;
    if (wmf_api_create(&w.api, flags, &options) != wmf_E_None ||
        w.api->function_reference == nullptr)
        return false;
    WmfCanvas canvas;
    // Must precede the scan and the plays, because the callbacks dereference this pointer
    // unchecked.
    w.api->device_data = &canvas;
    // Has to outlive each scan and play below, as libwmf goes on reading from it.
    std::vector<unsigned char> copy(Data, Data + Size);  // libwmf reads from a mutable buffer
    if (wmf_mem_open(w.api, copy.data(), static_cast<long>(copy.size())) != wmf_E_None)
        return false;
    wmfD_Rect bbox;
    if (wmf_scan(w.api, 0, &bbox) != wmf_E_None) return false;
    unsigned int nw = 0, nh = 0;
    if (wmf_display_size(w.api, &nw, &nh, 96, 96) != wmf_E_None) return false;
    // Drawn in its frame, margins and proportions kept; only a file without one is drawn
    // in the area its records cover.
    const QRectF frame = wmf_frame(Data, Size);
    canvas.logical = !frame.isEmpty();
    canvas.frame = canvas.logical
                       ? frame
                       : QRectF(QPointF(bbox.TL.x, bbox.TL.y), QPointF(bbox.BR.x, bbox.BR.y));
    if (canvas.logical && le32(Data) != kPlaceableKey) {
        // libwmf's display size is the records' area in its device space, taken as points:
        // the window's size in that space stands in, found by playing without drawing.
        if (wmf_play(w.api, 0, &bbox) != wmf_E_None) return false;
        // Still zero when no drawing call gave a usable pixel size; the size from wmf_display_size
        // then stands.
        if (canvas.first_pw != 0) {
            const auto px = [](double v) {
                // Points are 72 to the inch and the result is 96: a window 1440 wide at a pixel
                // size of 0.05 is 72 points, hence 96 pixels. The clamp keeps the value within
                // unsigned.
                return static_cast<unsigned>(std::clamp(std::round(v * 96 / 72), 0.0, 1e9));
            };
            nw = px(std::abs(frame.width() * canvas.first_pw));
            nh = px(std::abs(frame.height() * canvas.first_ph));
        }
    }
    NaturalWidth = static_cast<int>(std::min<unsigned>(nw, INT32_MAX));
    NaturalHeight = static_cast<int>(std::min<unsigned>(nh, INT32_MAX));
    if (Image == nullptr) return true;
    const double fw = canvas.frame.width(), fh = canvas.frame.height();
    // Written as !(fw > 0) so that NaN is refused along with zero; both sizes are divisors below.
    if (!(fw > 0) || !(fh > 0) || !std::isfinite(fw) || !std::isfinite(fh)) return false;
    QPainter painter(Image);
    painter.setRenderHint(QPainter::Antialiasing, false);
    canvas.image = Image;
    // From here canvas_of returns the canvas, so the next play draws instead of just measuring.
    canvas.painter = &painter;
    canvas.kx = Image->width() / fw;
    canvas.ky = Image->height() / fh;
    canvas.text = EnsureTextDrawing();
    // The result is held so that the painter is ended on failure too. A failed play may leave part
    // of a drawing on Image.
    const wmf_error_t played = wmf_play(w.api, 0, &bbox);
    painter.end();
    // canvas is destroyed before w, so the pointer is dropped before the API is taken down.
    w.api->device_data = nullptr;
    return played == wmf_E_None;
}

// Reports failure through the abort flag, lowered at the start and raised by fail(). The work
// bitmap is not allocated or painted until the drawing has succeeded.
void RenderMetafile(TImagingIO& IO, const std::string& FileName, int Width, int Height,
                    bool WithAlpha) {
    IO.SetAbortFlag(false);
    // A zero side is not an error: it returns with the flag lowered. Negative sides go on to
    // MetafileTargetSize.
    if (Width == 0 || Height == 0) return;
    const FinishWork finish(IO);
    auto fail = [&IO] { IO.SetAbortFlag(true); };
    if (!IO.CheckBitmap({})) return fail();
    TIOParamsVals& p = IO.Params();
    p.ClearReadInfo();

    std::vector<std::uint8_t> data;
    {
        platform::TFileStream file(FileName, platform::fmOpenRead);
        const std::int64_t size = file.Size();
        if (size <= 0 || size > limits::kMaxMetafileBytes) return fail();
        data.resize(static_cast<std::size_t>(size));
        if (file.Read(data.data(), size) != size) return fail();
    }
    TPxMemStream probe(data.data(), static_cast<std::int64_t>(data.size()));
    const bool emf = IsEMF(probe);
    if (!emf && !IsWMF(probe)) return fail();

    int nw = 0, nh = 0;
    // Only the natural size is wanted here, so PlayWmf gets a null image.
    if (emf ? !EmfNaturalSize(data.data(), data.size(), nw, nh)
            : !PlayWmf(data.data(), data.size(), nullptr, nw, nh))
        return fail();
    int w = Width, h = Height;
    MetafileTargetSize(nw, nh, w, h);
    if (w <= 0 || h <= 0) return fail();

    QImage image(w, h, QImage::Format_ARGB32);
    if (image.isNull()) return fail();
    // Alpha 0 marks what the drawing leaves untouched; the blending loop depends on this starting
    // state.
    image.fill(Qt::transparent);
    const bool drawn = emf ? PlayEmf(data.data(), data.size(), image)
                           : PlayWmf(data.data(), data.size(), &image, nw, nh);
    if (!drawn) return fail();

    p.FileName = FileName;
    p.FileFormat = emf ? fidEmf : fidWmf;
    p.BitsPerSample = 8;
    p.SamplesPerPixel = 3;
    p.Width = w;
    p.Height = h;
    p.SetXDpi(DefaultDpiX);
    p.SetYDpi(DefaultDpiY);
    p.Palette.clear();
    p.PaletteCount = 0;
    if (TPxIOViewer* viewer = IO.AttachedImaging()) {
        viewer->SetDpiX(p.XDpi);
        viewer->SetDpiY(p.YDpi);
    }

    // The drawing lies on the background; what it leaves unpainted is transparent.
    TPxBitmap& bitmap = *IO.WorkBitmap();
    bitmap.Allocate(w, h, pxRGB24);
    // Dropped before AlphaChannel() is asked for below, so an earlier picture's mask is not
    // carried over.
    bitmap.RemoveAlphaChannel();
    const TColor bg = IO.Background();
    // The background colour keeps red in its low byte, then green, then blue.
    const int bg_r = static_cast<int>(bg & 0xFF), bg_g = static_cast<int>((bg >> 8) & 0xFF),
              bg_b = static_cast<int>((bg >> 16) & 0xFF);
    TPxBitmap* alpha = WithAlpha ? bitmap.AlphaChannel() : nullptr;
    for (int y = 0; y < h; ++y) {
        const auto* src = reinterpret_cast<const QRgb*>(image.constScanLine(y));
        auto* dst = reinterpret_cast<TRGB*>(bitmap.ScanLine(y));
        std::uint8_t* a = alpha != nullptr ? alpha->ScanLine(y) : nullptr;
        for (int x = 0; x < w; ++x) {
            const QRgb c = src[x];
            const int k = qAlpha(c);
            auto mix = [k](int fg, int back) {
                // Adding 127 rounds to nearest. With alpha 128, foreground 200 and background 100
                // the sum is 38300, plus 127, divided by 255, which gives 150. Alpha 255 returns
                // the foreground exactly and 0 the background.
                return static_cast<std::uint8_t>((fg * k + back * (255 - k) + 127) / 255);
            };
            dst[x] = TRGB{mix(qBlue(c), bg_b), mix(qGreen(c), bg_g), mix(qRed(c), bg_r)};
            // The mask is all or nothing: a half-transparent pixel already has the background
            // mixed into its colour, so it counts as opaque.
            if (a != nullptr) a[x] = k == 0 ? 0 : 255;
        }
    }
    if (alpha != nullptr) alpha->SyncFull();
    IO.NotifyBitmapChanged();
}

namespace {

// The comma expression registers the renderer during static initialisation and yields true just to
// give the constant a value.
const bool kMetafileRenderer = (SetMetafileRenderer(RenderMetafile), true);

}  // namespace

}  // namespace trovane
