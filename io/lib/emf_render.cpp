/*
 * Replays the records of an enhanced metafile onto a QImage through QPainter and turns
 * device-independent bitmaps into QImages. PlayEmf reads the header, builds a Player for the image
 * and hands it the records in file order. State records change a device context that the drawing
 * records read later, so the order of the records decides the picture. Points pass from logical
 * units through the world transform, the page mapping and the device mapping to image pixels,
 * while clipping is held in image pixels. Records that are merely unusable are passed over;
 * malformed ones stop the replay with false.
 */
#include "io/lib/emf_render.h"

#include <uemf.h>
#include <uemf_safe.h>

#include <QFont>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QPen>
#include <QRegion>
#include <QTransform>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "io/limits.h"
#include "platform/byte_order.h"

namespace trovane {

namespace {

constexpr std::uint32_t kHeaderMinSize = 88;  // up to and including szlMillimeters
constexpr std::uint32_t kEmfSignature = 0x464D4520;
constexpr std::uint32_t kMaxDashEntries = 64;  // GDI's own limit is 16
constexpr std::uint32_t kMaxClipRects = 4096;
constexpr int kMaxRegionRows = 100000;  // what QRegion takes from a polygon

// One record, its fields read through bounds-checked helpers.
struct Record {
    // Borrowed from the caller's buffer, which must hold at least size bytes from here: the
    // helpers below check against size and know nothing of the buffer.
    const std::uint8_t* p = nullptr;
    std::uint32_t type = 0;
    std::uint32_t size = 0;

    // The sum is taken in 64 bits, so an offset near the top of the 32-bit range cannot wrap round
    // to a small number and pass.
    bool Has(std::uint64_t offset, std::uint64_t bytes) const { return offset + bytes <= size; }
    // A field beyond the end of the record reads as 0 instead of failing. A truncated state record
    // therefore sets zeros, and callers that must tell the two apart ask Has first.
    std::uint32_t U32(std::uint32_t at) const { return Has(at, 4) ? le32(p + at) : 0; }
    std::int32_t I32(std::uint32_t at) const { return static_cast<std::int32_t>(U32(at)); }
    std::int16_t I16(std::uint32_t at) const {
        return Has(at, 2) ? static_cast<std::int16_t>(le16(p + at)) : 0;
    }
    // The bits are copied, not converted: the file holds an IEEE float, and memcpy reinterprets it
    // without breaking the aliasing rules.
    float F32(std::uint32_t at) const {
        const std::uint32_t bits = U32(at);
        float f;
        std::memcpy(&f, &bits, 4);
        return f;
    }
    // A colour is stored as red, green, blue and one more byte, which is ignored. The check still
    // asks for all four, and a missing colour is black.
    QColor Color(std::uint32_t at) const {
        return Has(at, 4) ? QColor(p[at], p[at + 1], p[at + 2]) : QColor(0, 0, 0);
    }
};

// What the replay needs from the header record. The frame is the rectangle that will fill the
// image; the millimetre sizes serve the natural size.
struct Header {
    double frame_l = 0, frame_t = 0, frame_r = 0, frame_b = 0;  // device units
    double device_per_mm_x = 1, device_per_mm_y = 1;
    std::uint32_t handles = 0;
    double frame_mm_w = 0, frame_mm_h = 0;
};

// Fills h from the first record. On false h may be partly filled and must not be used.
bool read_header(const std::uint8_t* data, std::size_t size, Header& h) {
    if (data == nullptr || size < kHeaderMinSize) return false;
    Record r{data, le32(data), le32(data + 4)};
    // The size test above guarantees 88 readable bytes; this one makes the record itself claim
    // them too, so the fixed offsets below all lie inside it.
    if (r.type != U_EMR_HEADER || r.size < kHeaderMinSize || r.size > size || r.size % 4 != 0)
        return false;
    if (r.U32(40) != kEmfSignature) return false;
    const double dev_x = r.I32(72), dev_y = r.I32(76), mm_x = r.I32(80), mm_y = r.I32(84);
    // Reference device size in pixels over its size in millimetres: 1280 pixels on 320 mm give 4
    // units per mm. If a value is not positive both ratios stay 1, which keeps the divisions below
    // defined.
    if (dev_x > 0 && dev_y > 0 && mm_x > 0 && mm_y > 0) {
        h.device_per_mm_x = dev_x / mm_x;
        h.device_per_mm_y = dev_y / mm_y;
    }
    // The frame, in 0.01 mm, is the picture's extent; the bounds (device units, inclusive)
    // stand in for a frame that is empty.
    const double fl = r.I32(24), ft = r.I32(28), fr = r.I32(32), fb = r.I32(36);
    // With 4 units per mm, a right edge of 21000 is 210 mm and becomes 840 device units.
    if (fr > fl && fb > ft) {
        h.frame_l = fl / 100 * h.device_per_mm_x;
        h.frame_t = ft / 100 * h.device_per_mm_y;
        h.frame_r = fr / 100 * h.device_per_mm_x;
        h.frame_b = fb / 100 * h.device_per_mm_y;
        h.frame_mm_w = (fr - fl) / 100;
        h.frame_mm_h = (fb - ft) / 100;
    } else {
        // Inclusive bounds need the extra 1: 0 to 99 is 100 units wide, and a single point still
        // has an extent of 1. Only reversed bounds are refused.
        const double bl = r.I32(8), bt = r.I32(12), br = r.I32(16), bb = r.I32(20);
        if (br < bl || bb < bt) return false;
        h.frame_l = bl;
        h.frame_t = bt;
        h.frame_r = br + 1;
        h.frame_b = bb + 1;
        h.frame_mm_w = (br + 1 - bl) / h.device_per_mm_x;
        h.frame_mm_h = (bb + 1 - bt) / h.device_per_mm_y;
    }
    // The handle count is a 16-bit field and includes slot 0, so usable handles run from 1 to
    // handles - 1.
    h.handles = le16(data + 56);
    return std::isfinite(h.frame_mm_w) && std::isfinite(h.frame_mm_h);
}

// A pen as the file describes it, in logical units. It becomes a QPen in qpen() at each drawing,
// since the dash lengths depend on the width.
struct PenSpec {
    bool null = false;
    int style = U_PS_SOLID;
    double width = 0;  // logical units; 0 = one device pixel
    QColor color{0, 0, 0};
    Qt::PenCapStyle cap = Qt::RoundCap;
    Qt::PenJoinStyle join = Qt::RoundJoin;
    std::vector<double> dashes;  // PS_USERSTYLE: dash and gap lengths, logical units
};

// A pattern, when there is one, takes precedence over style and colour in qbrush().
struct BrushSpec {
    bool null = false;
    int style = U_BS_SOLID;
    int hatch = 0;
    QColor color{255, 255, 255};
    QImage pattern;  // a DIB pattern brush
};

struct FontSpec {
    int height = 12;
    int weight = 400;
    bool italic = false, underline = false, strike = false;
    int escapement = 0;  // tenths of a degree
    QString face = QStringLiteral("Sans");
};

// One slot of the handle table. Only the member that kind names is meaningful; the others keep
// their defaults.
struct Object {
    enum Kind { kPen, kBrush, kFont } kind = kPen;
    PenSpec pen;
    BrushSpec brush;
    FontSpec font;
};

// The whole drawing state. SAVEDC and RESTOREDC copy it as one value, so a field added here is
// saved and restored without further code; state kept in Player instead, such as the current path,
// is not.
struct DC {
    PenSpec pen;
    BrushSpec brush;
    FontSpec font;
    QColor text_color{0, 0, 0};
    QColor bk_color{255, 255, 255};
    bool bk_opaque = true;
    Qt::FillRule fill = Qt::OddEvenFill;
    std::uint32_t text_align = 0;
    std::uint32_t map_mode = U_MM_TEXT;
    QPointF win_org{0, 0}, win_ext{1, 1}, vp_org{0, 0}, vp_ext{1, 1};
    QTransform world;
    QPointF pos{0, 0};
    bool clockwise = false;
    // The clipping region in image pixels; none when unclipped.
    bool clipped = false;
    // Being in pixels, the region stays where it is when the mapping or world transform changes
    // later.
    QRegion clip;
};

// Stock objects, by the low bits of a handle with the top bit set.
std::optional<Object> stock_object(std::uint32_t index) {
    Object o;
    // Indexes 0 to 4 are brushes from white to black, 5 the null brush, 6 to 8 the white, black
    // and null pens. The font entries all give the default FontSpec.
    switch (index) {
    case 0:
    case 1:
    case 2:
    case 3:
    case 4: {
        static const int grey[] = {255, 192, 128, 64, 0};
        o.kind = Object::kBrush;
        o.brush.color = QColor(grey[index], grey[index], grey[index]);
        return o;
    }
    case 5:
        o.kind = Object::kBrush;
        o.brush.null = true;
        return o;
    case 6:
        o.kind = Object::kPen;
        o.pen.color = Qt::white;
        return o;
    case 7: o.kind = Object::kPen; return o;
    case 8:
        o.kind = Object::kPen;
        o.pen.null = true;
        return o;
    case 10:
    case 11:
    case 12:
    case 13:
    case 14:
    case 16:
    case 17: o.kind = Object::kFont; return o;
    // Unlisted indexes, such as 9 and 15, give no object, and selecting one leaves the current
    // pen, brush and font alone.
    default: return std::nullopt;
    }
}

// Stricter than std::isfinite: magnitudes from 1e12 up are refused too, so that products of
// several transforms stay in a range the painter can work with.
bool finite(double v) { return std::isfinite(v) && std::abs(v) < 1e12; }

// Holds the state between records. The painter is open on the image for the player's whole life,
// so image and header must outlive it.
class Player {
public:
    Player(const Header& h, QImage& image) : m_header(h), m_image(image), m_painter(&image) {
        // The table is sized once, from the header, and never grows: create_object ignores handles
        // past its end. The limit caps what a header can make it allocate.
        m_objects.resize(std::min<std::uint32_t>(h.handles, limits::kMaxEmfHandles));
        m_painter.setRenderHint(QPainter::Antialiasing, false);
        m_text = EnsureTextDrawing();
        // Device units onto the image, the frame filling it.
        const double fw = h.frame_r - h.frame_l, fh = h.frame_b - h.frame_t;
        // The frame's corner moves to the origin before scaling. With a frame from 100 to 300 on
        // an image 400 pixels wide the scale is 2, and device x 150 lands on pixel 100.
        m_device = QTransform::fromTranslate(-h.frame_l, -h.frame_t) *
                   QTransform::fromScale(fw > 0 ? image.width() / fw : 1,
                                         fh > 0 ? image.height() / fh : 1);
    }

    // False when the record is malformed.
    bool Play(const Record& r);

private:
    // Logical to device units: subtract the window origin, scale, add the viewport origin. With
    // window origin 100 and extent 1000, viewport origin 10 and extent 500, x 200 gives (200 -
    // 100) * 0.5 + 10 = 60. A zero window extent scales by 1 instead of dividing by zero.
    QTransform page() const {
        const DC& d = m_dc;
        QTransform p = QTransform::fromTranslate(-d.win_org.x(), -d.win_org.y());
        double sx = 1, sy = 1;
        switch (d.map_mode) {
        case U_MM_ANISOTROPIC:
        case U_MM_ISOTROPIC:
            sx = d.win_ext.x() != 0 ? d.vp_ext.x() / d.win_ext.x() : 1;
            sy = d.win_ext.y() != 0 ? d.vp_ext.y() / d.win_ext.y() : 1;
            // Both axes take the smaller magnitude and keep their own sign, so a flipped axis
            // stays flipped: 0.5 and -0.25 become 0.25 and -0.25.
            if (d.map_mode == U_MM_ISOTROPIC) {
                const double m = std::min(std::abs(sx), std::abs(sy));
                sx = std::copysign(m, sx);
                sy = std::copysign(m, sy);
            }
            break;
        case U_MM_LOMETRIC: sx = 0.1; break;
        case U_MM_HIMETRIC: sx = 0.01; break;
        case U_MM_LOENGLISH: sx = 0.254; break;
        case U_MM_HIENGLISH: sx = 0.0254; break;
        case U_MM_TWIPS: sx = 25.4 / 1440; break;
        default: break;
        }
        // The cases above left in sx the millimetres per logical unit. At 4 device units per mm,
        // LOMETRIC turns 0.1 into 0.4 across and -0.4 down. The range test relies on the metric
        // modes having consecutive numbers.
        if (d.map_mode >= U_MM_LOMETRIC && d.map_mode <= U_MM_TWIPS) {
            // Millimetres to device units, y growing upwards.
            sy = -sx * m_header.device_per_mm_y;
            // Must follow the line for sy, which needs sx while it is still in millimetres.
            sx *= m_header.device_per_mm_x;
        }
        // In Qt the left factor of a product acts first, so this reads in the order the steps are
        // applied.
        return p * QTransform::fromScale(sx, sy) *
               QTransform::fromTranslate(d.vp_org.x(), d.vp_org.y());
    }
    // World first, then page, then device. Swapping factors would, for example, scale the world's
    // translation by the wrong amounts.
    QTransform to_image() const { return m_dc.world * page() * m_device; }
    static bool sound(const QTransform& t) {
        return finite(t.m11()) && finite(t.m12()) && finite(t.m21()) && finite(t.m22()) &&
               finite(t.dx()) && finite(t.dy());
    }
    // Brings the painter in line with m_dc before each drawing. False means the combined transform
    // is unusable; callers then skip that drawing and the replay goes on.
    bool apply_transform() {
        const QTransform t = to_image();
        if (!sound(t)) return false;
        // setClipRegion reads its region in the painter's current coordinates. The clip is already
        // in pixels, so the transform must be the identity while it is set, and the real one comes
        // afterwards.
        m_painter.setTransform(QTransform());
        if (m_dc.clipped)
            m_painter.setClipRegion(m_dc.clip);
        else
            m_painter.setClipping(false);
        m_painter.setTransform(t);
        return true;
    }
    // Combines the clipping region with Area (image pixels) by a region mode of GDI.
    void clip_with(const QRegion& area, std::uint32_t mode) {
        // With no clip set the whole image counts as the current region, so excluding a box from
        // an unclipped context leaves the image minus that box. An unknown mode changes nothing.
        const QRegion all(m_image.rect());
        const QRegion now = m_dc.clipped ? m_dc.clip : all;
        switch (mode) {
        case U_RGN_AND: m_dc.clip = now.intersected(area); break;
        case U_RGN_OR: m_dc.clip = now.united(area); break;
        case U_RGN_XOR: m_dc.clip = now.xored(area); break;
        case U_RGN_DIFF: m_dc.clip = now.subtracted(area); break;
        case U_RGN_COPY: m_dc.clip = area; break;
        default: return;
        }
        m_dc.clipped = true;
    }
    // A figure in logical units as a region of image pixels. Qt gives up on a polygon more
    // than 100000 rows tall: the region comes out empty and Qt loses its edge table
    // (clip-path-taller-than-qt-takes.emf); over the whole 32-bit range its own measure
    // overflows and it runs out of memory (clip-path-across-the-int-range.emf). Such a figure
    // is cut to the image first.
    QRegion logical_region(const QPainterPath& p) const {
        // An unusable transform gives an empty region, so intersecting with it leaves an empty
        // clip.
        const QTransform t = to_image();
        if (!sound(t)) return QRegion();
        const QPainterPath mapped = t.map(p);
        const QPolygon polygon = mapped.toFillPolygon().toPolygon();
        const QRect bounds = polygon.boundingRect();
        // The subtraction runs in 64 bits because the bounds may span nearly the whole int range,
        // where an int difference would overflow.
        if (std::int64_t{bounds.bottom()} - bounds.top() <= kMaxRegionRows)
            return QRegion(polygon, p.fillRule());
        // The margin of one pixel puts the edges that the cut creates outside the picture.
        QPainterPath image;
        image.addRect(QRectF(m_image.rect()).adjusted(-1, -1, 1, 1));
        const QPainterPath cut = mapped.intersected(image);
        return QRegion(cut.toFillPolygon().toPolygon(), cut.fillRule());
    }
    bool clip_record(const Record& r);
    bool bitmap_record(const Record& r);
    // The DIB a record carries by offsets and sizes at the given field positions.
    static QImage record_dib(const Record& r, std::uint32_t fields) {
        // The four fields always stand in the same order: offset and size of the bitmap header,
        // then offset and size of the pixels, with offsets counted from the record's start.
        const std::uint32_t off_bmi = r.U32(fields), cb_bmi = r.U32(fields + 4);
        const std::uint32_t off_bits = r.U32(fields + 8), cb_bits = r.U32(fields + 12);
        // A null image stands for both no bitmap and an unreadable one; bitmap_record then treats
        // the record as having no source.
        if (cb_bmi == 0 || !r.Has(off_bmi, cb_bmi) || !r.Has(off_bits, cb_bits)) return {};
        return MetafileDib(r.p + off_bmi, cb_bmi, r.p + off_bits, cb_bits);
    }
    QPen qpen() const {
        const PenSpec& s = m_dc.pen;
        if (s.null || (s.style & U_PS_STYLE_MASK) == U_PS_NULL) return QPen(Qt::NoPen);
        QPen pen(s.color);
        pen.setWidthF(finite(s.width) ? std::abs(s.width) : 0);
        // Width 0 means one pixel whatever the scale, which is what a cosmetic pen gives. Any
        // other width is scaled with the drawing.
        pen.setCosmetic(s.width == 0);
        pen.setCapStyle(s.cap);
        pen.setJoinStyle(s.join);
        switch (s.style & U_PS_STYLE_MASK) {
        case U_PS_DASH: pen.setStyle(Qt::DashLine); break;
        case U_PS_DOT: pen.setStyle(Qt::DotLine); break;
        case U_PS_DASHDOT: pen.setStyle(Qt::DashDotLine); break;
        case U_PS_DASHDOTDOT: pen.setStyle(Qt::DashDotDotLine); break;
        case U_PS_USERSTYLE: {
            // Qt counts dashes in pen widths and wants pairs: an odd list runs twice, so
            // dash and gap swap on the second run, as GDI does.
            const double unit = s.width > 0 ? s.width : 1;
            // At width 10 the lengths 30, 10, 5 become 3, 1, 0.5 and, being odd in number, run
            // twice: 3, 1, 0.5, 3, 1, 0.5. For a pen without width the lengths are used as they
            // are.
            QList<qreal> pattern;
            double total = 0;
            for (int run = 0; run < (s.dashes.size() % 2 != 0 ? 2 : 1); ++run)
                for (double d : s.dashes) {
                    pattern.push_back(std::clamp(d / unit, 0.0, 1e6));
                    total += d;
                }
            // An empty or all-zero list leaves the line solid, as no pattern with a visible dash
            // can be made from it.
            if (total > 0) pen.setDashPattern(pattern);
            break;
        }
        default: break;
        }
        return pen;
    }
    QBrush qbrush() const {
        const BrushSpec& b = m_dc.brush;
        if (b.null || b.style == U_BS_NULL) return QBrush(Qt::NoBrush);
        if (!b.pattern.isNull()) return QBrush(b.pattern);
        if (b.style == U_BS_HATCHED) {
            static const Qt::BrushStyle hatch[] = {Qt::HorPattern,   Qt::VerPattern,
                                                   Qt::FDiagPattern, Qt::BDiagPattern,
                                                   Qt::CrossPattern, Qt::DiagCrossPattern};
            // The table follows the numbering of GDI's hatch styles. A number outside 0 to 5 must
            // not index it and falls back to a solid brush.
            return QBrush(b.color, b.hatch >= 0 && b.hatch < 6 ? hatch[b.hatch] : Qt::SolidPattern);
        }
        return QBrush(b.color);
    }

    // Points of a POLY* record: 32-bit (x, y) pairs, or 16-bit ones.
    bool points(const Record& r, std::uint32_t count_at, std::uint32_t points_at, bool small,
                std::vector<QPointF>& out) const {
        const std::uint32_t n = r.U32(count_at);
        const std::uint32_t each = small ? 4 : 8;
        // The product needs 64 bits: 0x20000000 points of 8 bytes would wrap to 0 in 32 bits and
        // pass. The check also comes before the resize, so a false count cannot cause a huge
        // allocation.
        if (!r.Has(points_at, static_cast<std::uint64_t>(n) * each)) return false;
        out.resize(n);
        for (std::uint32_t i = 0; i < n; ++i) {
            const std::uint32_t at = points_at + i * each;
            out[i] = small ? QPointF(r.I16(at), r.I16(at + 2)) : QPointF(r.I32(at), r.I32(at + 4));
        }
        return true;
    }

    // Sets pen and brush anew for each path. Selecting objects therefore only has to change m_dc,
    // and no painter state left by an earlier record shows through.
    void draw_path(const QPainterPath& path, bool fill, bool stroke) {
        if (!apply_transform()) return;
        m_painter.setPen(stroke ? qpen() : QPen(Qt::NoPen));
        m_painter.setBrush(fill ? qbrush() : QBrush(Qt::NoBrush));
        m_painter.drawPath(path);
    }
    // In a path bracket the figure goes into the path; otherwise it is drawn at once.
    void figure(const QPainterPath& p, bool fill, bool stroke) {
        if (m_in_path)
            m_path.addPath(p);
        else
            draw_path(p, fill, stroke);
    }

    bool poly(const Record& r, bool small, bool closed, bool bezier, bool from_current);
    bool poly_poly(const Record& r, bool small, bool closed);
    bool text(const Record& r);
    bool create_object(const Record& r);

    // A reference, not a copy: page() reads the device resolution from it during the whole replay.
    const Header& m_header;
    QImage& m_image;
    QPainter m_painter;
    QTransform m_device;
    bool m_text = false;
    DC m_dc;
    // Used as a stack, with the latest saved state at the back.
    std::vector<DC> m_saved;
    // Indexed by handle; an empty slot has no object. Selecting copies the object into m_dc, so
    // deleting or replacing a handle does not affect what is already selected.
    std::vector<std::optional<Object>> m_objects;
    bool m_in_path = false;
    // In logical coordinates, mapped with the transform in force when it is painted or made a
    // clip. It outlives the bracket, because those records come after ENDPATH.
    QPainterPath m_path;
};

// Serves the single polygons, polylines and Bézier curves. The point count is at 24 and the points
// start at 28 in both point sizes. An empty list is accepted and draws nothing.
bool Player::poly(const Record& r, bool small, bool closed, bool bezier, bool from_current) {
    std::vector<QPointF> pts;
    if (!points(r, 24, 28, small, pts)) return false;
    if (pts.empty()) return true;
    QPainterPath p;
    std::size_t i = 0;
    // The "to" records start at the current position and use every point as a continuation; the
    // others spend their first point on the start.
    if (from_current) {
        p.moveTo(m_dc.pos);
    } else {
        p.moveTo(pts[0]);
        i = 1;
    }
    if (bezier) {
        // Each curve takes two control points and an end point. Seven points without a current
        // position give a start and two curves; one or two points left over at the end are
        // ignored.
        for (; i + 2 < pts.size(); i += 3) p.cubicTo(pts[i], pts[i + 1], pts[i + 2]);
    } else {
        for (; i < pts.size(); ++i) p.lineTo(pts[i]);
    }
    if (closed) p.closeSubpath();
    if (m_in_path && !from_current && m_path.elementCount() > 0) {
        // A figure of its own inside the path.
        m_path.addPath(p);
    } else if (m_in_path) {
        // Joins onto the open outline instead of starting another, so that closing or filling the
        // path later treats both parts as one figure.
        m_path.connectPath(p);
    } else {
        draw_path(p, closed, true);
    }
    m_dc.pos = p.currentPosition();
    return true;
}

// Layout: number of polygons at 24, total of points at 28, one count per polygon from 32, then all
// points in one run. Two polygons put the first point at 40.
bool Player::poly_poly(const Record& r, bool small, bool closed) {
    const std::uint32_t polys = r.U32(24);
    const std::uint32_t total = r.U32(28);
    const std::uint32_t each = small ? 4 : 8;
    const std::uint64_t points_at = 32 + static_cast<std::uint64_t>(polys) * 4;
    if (!r.Has(32, static_cast<std::uint64_t>(polys) * 4) ||
        !r.Has(points_at, static_cast<std::uint64_t>(total) * each))
        return false;
    // All polygons share one path so that the fill rule works across them: under the odd-even rule
    // a polygon inside another becomes a hole. Painting them one by one would fill it.
    QPainterPath p;
    p.setFillRule(m_dc.fill);
    std::uint64_t at = points_at, used = 0;
    for (std::uint32_t k = 0; k < polys; ++k) {
        const std::uint32_t n = r.U32(32 + 4 * k);
        // The Has check above covered total points only. Holding the running sum to total keeps
        // every read inside that range, even if the individual counts claim more.
        if (used + n > total) return false;
        for (std::uint32_t i = 0; i < n; ++i, at += each) {
            // The cast loses nothing, since the checked range ends within the record and its size
            // is a 32-bit number.
            const auto o = static_cast<std::uint32_t>(at);
            const QPointF pt =
                small ? QPointF(r.I16(o), r.I16(o + 2)) : QPointF(r.I32(o), r.I32(o + 4));
            if (i == 0)
                p.moveTo(pt);
            else
                p.lineTo(pt);
        }
        if (closed && n > 0) p.closeSubpath();
        used += n;
    }
    figure(p, closed, true);
    return true;
}

// Draws one run of UTF-16 text at a reference point. The number of characters is at 44, the
// string's offset from the record's start at 48. False is kept for a run that is too long or lies
// outside the record.
bool Player::text(const Record& r) {
    const std::uint32_t chars = r.U32(44);
    const std::uint32_t offset = r.U32(48);
    if (chars > limits::kMaxEmfTextChars || !r.Has(offset, static_cast<std::uint64_t>(chars) * 2))
        return false;
    // Comes after the checks on purpose: a malformed record is rejected even where no text can be
    // drawn.
    if (!m_text || chars == 0 || !apply_transform()) return true;
    std::u16string s(chars, u'\0');
    for (std::uint32_t i = 0; i < chars; ++i)
        s[i] = static_cast<char16_t>(le16(r.p + offset + 2 * i));
    const QString str = QString::fromUtf16(s.data(), static_cast<qsizetype>(s.size()));
    QFont font(m_dc.font.face);
    // GDI heights may be negative, where the sign only selects how the height is measured, or 0.
    // Qt wants a positive pixel size. It is in logical units, as the painter's transform scales
    // it.
    font.setPixelSize(std::clamp(std::abs(m_dc.font.height), 1, 1 << 16));
    // Rounds down to a multiple of ten and keeps to 100 to 900: 455 becomes 450, and an
    // unspecified weight of 0 becomes 100.
    font.setWeight(static_cast<QFont::Weight>(std::clamp(m_dc.font.weight / 10 * 10, 100, 900)));
    font.setItalic(m_dc.font.italic);
    font.setUnderline(m_dc.font.underline);
    font.setStrikeOut(m_dc.font.strike);
    m_painter.setFont(font);
    const QFontMetricsF fm(font, &m_image);
    QPointF at(r.I32(36), r.I32(40));
    if (m_dc.text_align & U_TA_UPDATECP) at = m_dc.pos;
    const double w = fm.horizontalAdvance(str);
    double dx = 0, dy = 0;
    // TA_CENTER contains the bit of TA_RIGHT, so all its bits must be compared, and first; testing
    // for the right bit alone would take centred text as right-aligned.
    if ((m_dc.text_align & U_TA_CENTER) == U_TA_CENTER)
        dx = -w / 2;
    else if (m_dc.text_align & U_TA_RIGHT)
        dx = -w;
    // The same overlap exists between TA_BASELINE and TA_BOTTOM. Qt places text by its baseline,
    // so dy is the distance from the reference point to it; top alignment moves the text down by
    // the ascent.
    if ((m_dc.text_align & U_TA_BASELINE) == U_TA_BASELINE)
        dy = 0;
    else if (m_dc.text_align & U_TA_BOTTOM)
        dy = -fm.descent();
    else
        dy = fm.ascent();
    m_painter.save();
    m_painter.translate(at);
    // Escapement counts tenths of a degree counter-clockwise and Qt turns clockwise for positive
    // angles: 900 becomes -90. The translation before it makes the reference point the pivot.
    if (m_dc.font.escapement != 0) m_painter.rotate(-m_dc.font.escapement / 10.0);
    // The background box has to be painted before the glyphs, or it would cover them.
    if (m_dc.bk_opaque)
        m_painter.fillRect(QRectF(dx, dy - fm.ascent(), w, fm.height()), m_dc.bk_color);
    m_painter.setPen(m_dc.text_color);
    m_painter.drawText(QPointF(dx, dy), str);
    m_painter.restore();
    if (m_dc.text_align & U_TA_UPDATECP) m_dc.pos = at + QPointF(w, 0);
    return true;
}

// Changes the clip in m_dc only; the painter takes it over at the next apply_transform. Boxes and
// paths are in logical units, the rectangles of a region in device units.
bool Player::clip_record(const Record& r) {
    switch (r.type) {
    case U_EMR_INTERSECTCLIPRECT:
    case U_EMR_EXCLUDECLIPRECT: {
        QPainterPath box;
        box.addRect(QRectF(QPointF(r.I32(8), r.I32(12)), QPointF(r.I32(16), r.I32(20))));
        clip_with(logical_region(box), r.type == U_EMR_INTERSECTCLIPRECT ? U_RGN_AND : U_RGN_DIFF);
        return true;
    }
    case U_EMR_SELECTCLIPPATH:
        // The fill rule decides which parts of a self-crossing path count as inside, and the one
        // in force now applies. The path is used up by this record.
        m_path.setFillRule(m_dc.fill);
        clip_with(logical_region(m_path), r.U32(8));
        m_path = QPainterPath();
        return true;
    default: {  // EXTSELECTCLIPRGN: rectangles in device units after a 32-byte header
        // The region's size is at 8, the mode at 12, and the region's own header starts at 16.
        // Hence the rectangle count at 16 + 8, the bounds at 16 + 16 and the first rectangle at
        // 48.
        const std::uint32_t bytes = r.U32(8), mode = r.U32(12);
        if (bytes == 0) {
            if (mode == U_RGN_COPY) m_dc.clipped = false;  // back to no clipping
            return true;
        }
        const std::uint32_t count = r.U32(16 + 8);
        // Each rectangle is united on its own (the file's need not be sorted or apart); past
        // kMaxClipRects the bounds stand in, as each union costs time on the region's size.
        const auto device_rect = [&](std::uint32_t at) {
            // Only the device mapping applies here, not world or page. The result grows outwards
            // to whole pixels and is cut to the image, which bounds the size of the region being
            // built.
            const QRectF d(QPointF(r.I32(at), r.I32(at + 4)),
                           QPointF(r.I32(at + 8), r.I32(at + 12)));
            return m_device.mapRect(d.normalized()).toAlignedRect().intersected(m_image.rect());
        };
        QRegion area;
        if (count > kMaxClipRects)
            area = QRegion(device_rect(16 + 16));
        else
            for (std::uint32_t i = 0; i < count; ++i) area = area.united(device_rect(48 + 16 * i));
        clip_with(area, mode);
        return true;
    }
    }
}

// Paints a bitmap, or a plain fill when the record has no source. It always answers true: a bitmap
// that cannot be read does not end the replay.
bool Player::bitmap_record(const Record& r) {
    QRectF dest, source;
    std::uint32_t rop = 0;
    QImage dib;
    switch (r.type) {
    case U_EMR_STRETCHDIBITS:
        // The destination's size stands at 72 and 76, well apart from its corner at 24 and 28; the
        // fields from 32 to 44 are the source rectangle.
        dest = QRectF(r.I32(24), r.I32(28), r.I32(72), r.I32(76));
        source = QRectF(r.I32(32), r.I32(36), r.I32(40), r.I32(44));
        rop = r.U32(68);
        // MetafileDib returns rows top-down, so a source rectangle counted from the bottom has to
        // be turned over: in 100 rows, one at 10 with height 20 starts at row 70. A readable image
        // proves that the height field lies inside the record.
        dib = record_dib(r, 48);
        // Source rows of a bottom-up DIB count from its bottom.
        if (!dib.isNull() && static_cast<std::int32_t>(le32(r.p + r.U32(48) + 8)) > 0)
            source.moveTop(dib.height() - source.top() - source.height());
        break;
    default:  // BITBLT, STRETCHBLT
        dest = QRectF(r.I32(24), r.I32(28), r.I32(32), r.I32(36));
        rop = r.U32(40);
        dib = record_dib(r, 84);
        // BITBLT does not scale and has no source size of its own, so it takes the destination's;
        // STRETCHBLT carries one at 100 and 104.
        source = QRectF(r.I32(44), r.I32(48), r.type == U_EMR_STRETCHBLT ? r.I32(100) : r.I32(32),
                        r.type == U_EMR_STRETCHBLT ? r.I32(104) : r.I32(36));
        break;
    }
    if (!apply_transform()) return true;
    dest = dest.normalized();
    if (dib.isNull()) {
        // No source: the operation paints with the brush or a fixed colour.
        QPainterPath box;
        box.addRect(dest);
        switch (rop) {
        case U_BLACKNESS: m_painter.fillPath(box, Qt::black); break;
        case U_WHITENESS: m_painter.fillPath(box, Qt::white); break;
        case U_PATCOPY: m_painter.fillPath(box, qbrush()); break;
        default: break;
        }
        return true;
    }
    m_painter.drawImage(dest, dib, source.normalized());
    return true;
}

// Builds an object and stores it under the handle at 8. An unusable handle is passed over and
// still counts as a good record.
bool Player::create_object(const Record& r) {
    const std::uint32_t index = r.U32(8);
    if (index == 0 || index >= m_objects.size()) return true;  // slot 0 is the metafile itself
    Object o;
    switch (r.type) {
    case U_EMR_CREATEPEN:
        o.kind = Object::kPen;
        // The width is the x of a point at 16. The y at 20 is not used, which is why the colour is
        // at 24.
        o.pen.style = static_cast<int>(r.U32(12));
        o.pen.width = r.I32(16);
        o.pen.color = r.Color(24);
        break;
    case U_EMR_EXTCREATEPEN: {
        o.kind = Object::kPen;
        const std::uint32_t style = r.U32(28);
        o.pen.style = static_cast<int>(style & U_PS_STYLE_MASK);
        // Only geometric pens have a width in logical units. A cosmetic one gets 0, which qpen()
        // turns into a one-pixel line.
        o.pen.width =
            (style & U_PS_TYPE_MASK) == U_PS_GEOMETRIC ? static_cast<double>(r.U32(32)) : 0;
        o.pen.null = r.U32(36) == U_BS_NULL;
        o.pen.color = r.Color(40);
        const std::uint32_t cap = style & U_PS_ENDCAP_MASK, join = style & U_PS_JOIN_MASK;
        o.pen.cap = cap == U_PS_ENDCAP_SQUARE
                        ? Qt::SquareCap
                        : (cap == U_PS_ENDCAP_FLAT ? Qt::FlatCap : Qt::RoundCap);
        // The style entries follow the pen's fields.
        const std::uint32_t entries = r.U32(48);
        // A list that is too long or runs past the record is dropped whole; the pen then has no
        // dashes and draws solid.
        if (o.pen.style == U_PS_USERSTYLE && entries <= kMaxDashEntries &&
            r.Has(52, static_cast<std::uint64_t>(entries) * 4))
            for (std::uint32_t i = 0; i < entries; ++i) o.pen.dashes.push_back(r.U32(52 + 4 * i));
        o.pen.join = join == U_PS_JOIN_BEVEL
                         ? Qt::BevelJoin
                         : (join == U_PS_JOIN_MITER ? Qt::MiterJoin : Qt::RoundJoin);
        break;
    }
    case U_EMR_CREATEDIBPATTERNBRUSHPT:
        o.kind = Object::kBrush;
        o.brush.style = U_BS_DIBPATTERNPT;
        o.brush.pattern = record_dib(r, 16);
        // An unreadable pattern fills nothing, instead of painting the default white over what
        // lies beneath.
        if (o.brush.pattern.isNull()) o.brush.null = true;
        break;
    case U_EMR_CREATEBRUSHINDIRECT:
        o.kind = Object::kBrush;
        o.brush.style = static_cast<int>(r.U32(12));
        o.brush.color = r.Color(16);
        o.brush.hatch = static_cast<int>(r.U32(20));
        break;
    // The font description starts at 12 with the height; escapement, weight and the style bytes
    // follow, and the face name starts at 40.
    default: {  // EXTCREATEFONTINDIRECTW
        o.kind = Object::kFont;
        o.font.height = r.I32(12);
        o.font.escapement = r.I32(20);
        o.font.weight = r.I32(28);
        o.font.italic = r.Has(32, 1) && r.p[32] != 0;
        o.font.underline = r.Has(33, 1) && r.p[33] != 0;
        o.font.strike = r.Has(34, 1) && r.p[34] != 0;
        std::u16string face;
        // The name field holds at most 32 UTF-16 units and may lack a terminating zero, so the
        // loop ends at the zero, the field's end or the record's end. An empty name keeps the
        // default face.
        for (std::uint32_t i = 0; i < 32 && r.Has(40 + 2 * i, 2); ++i) {
            const char16_t c = static_cast<char16_t>(le16(r.p + 40 + 2 * i));
            if (c == 0) break;
            face.push_back(c);
        }
        if (!face.empty())
            o.font.face = QString::fromUtf16(face.data(), static_cast<qsizetype>(face.size()));
        break;
    }
    }
    // Overwrites whatever the slot held, so a handle can be used again without a DELETEOBJECT.
    m_objects[index] = o;
    return true;
}

// Dispatches one record. False comes from the polygon and text helpers, when points or characters
// do not fit the record; in the other cases bad values are ignored or read as 0, and the answer is
// true.
bool Player::Play(const Record& r) {
    switch (r.type) {
    case U_EMR_SETWINDOWEXTEX: m_dc.win_ext = QPointF(r.I32(8), r.I32(12)); return true;
    case U_EMR_SETWINDOWORGEX: m_dc.win_org = QPointF(r.I32(8), r.I32(12)); return true;
    case U_EMR_SETVIEWPORTEXTEX: m_dc.vp_ext = QPointF(r.I32(8), r.I32(12)); return true;
    case U_EMR_SETVIEWPORTORGEX: m_dc.vp_org = QPointF(r.I32(8), r.I32(12)); return true;
    case U_EMR_SETMAPMODE: m_dc.map_mode = r.U32(8); return true;
    case U_EMR_SETBKMODE: m_dc.bk_opaque = r.U32(8) == U_OPAQUE; return true;
    case U_EMR_SETPOLYFILLMODE:
        m_dc.fill = r.U32(8) == U_WINDING ? Qt::WindingFill : Qt::OddEvenFill;
        return true;
    case U_EMR_SETTEXTALIGN: m_dc.text_align = r.U32(8); return true;
    case U_EMR_SETTEXTCOLOR: m_dc.text_color = r.Color(8); return true;
    case U_EMR_SETBKCOLOR: m_dc.bk_color = r.Color(8); return true;
    case U_EMR_MOVETOEX:
        m_dc.pos = QPointF(r.I32(8), r.I32(12));
        if (m_in_path) m_path.moveTo(m_dc.pos);
        return true;
    case U_EMR_LINETO: {
        const QPointF to(r.I32(8), r.I32(12));
        if (m_in_path) {
            // A path that begins with a line starts at the current position; without this move Qt
            // would begin it at the origin.
            if (m_path.elementCount() == 0) m_path.moveTo(m_dc.pos);
            m_path.lineTo(to);
        } else {
            QPainterPath p(m_dc.pos);
            p.lineTo(to);
            draw_path(p, false, true);
        }
        m_dc.pos = to;
        return true;
    }
    case U_EMR_SAVEDC:
        // Past the limit the state is not stored, which bounds memory on files that save without
        // end.
        if (m_saved.size() < limits::kMaxEmfSavedStates) m_saved.push_back(m_dc);
        return true;
    case U_EMR_RESTOREDC: {
        const std::int32_t rel = r.I32(8);
        // Only relative levels are handled, where -1 is the latest saved state. Zero, positive
        // numbers and levels deeper than the stack leave everything as it is. Negating in 64 bits
        // keeps the lowest 32-bit value from overflowing.
        if (rel >= 0 ||
            static_cast<std::uint64_t>(-static_cast<std::int64_t>(rel)) > m_saved.size())
            return true;
        // Drops the states above the wanted one, restores that and removes it too. With three
        // saved and level -2, the stack shrinks to two, the second is restored and one remains.
        m_saved.resize(m_saved.size() - static_cast<std::size_t>(-static_cast<std::int64_t>(rel)) +
                       1);
        m_dc = m_saved.back();
        m_saved.pop_back();
        return true;
    }
    case U_EMR_SETWORLDTRANSFORM:
    case U_EMR_MODIFYWORLDTRANSFORM: {
        // The file's order, two rows of the matrix and then the translation, is that of
        // QTransform's six-value constructor.
        const QTransform x(r.F32(8), r.F32(12), r.F32(16), r.F32(20), r.F32(24), r.F32(28));
        // An unusable matrix is ignored and the previous world transform stays, so that one bad
        // record does not blank all later drawing.
        if (!finite(x.m11()) || !finite(x.m12()) || !finite(x.m21()) || !finite(x.m22()) ||
            !finite(x.dx()) || !finite(x.dy()))
            return true;
        if (r.type == U_EMR_SETWORLDTRANSFORM) {
            m_dc.world = x;
        } else {
            switch (r.U32(32)) {
            case U_MWT_IDENTITY: m_dc.world = QTransform(); break;
            // A left multiplication makes the new matrix act before the existing one, a right
            // multiplication after it.
            case U_MWT_LEFTMULTIPLY: m_dc.world = x * m_dc.world; break;
            case U_MWT_RIGHTMULTIPLY: m_dc.world = m_dc.world * x; break;
            case 4: m_dc.world = x; break;  // MWT_SET
            default: break;
            }
        }
        return true;
    }
    case U_EMR_CREATEPEN:
    case U_EMR_EXTCREATEPEN:
    case U_EMR_CREATEBRUSHINDIRECT:
    case U_EMR_CREATEDIBPATTERNBRUSHPT:
    case U_EMR_EXTCREATEFONTINDIRECTW: return create_object(r);
    case U_EMR_STRETCHDIBITS:
    case U_EMR_BITBLT:
    case U_EMR_STRETCHBLT: return bitmap_record(r);
    case U_EMR_SELECTOBJECT: {
        // The top bit separates the stock objects from the file's own handles, which index
        // m_objects.
        const std::uint32_t h = r.U32(8);
        std::optional<Object> o;
        if (h & U_STOCK_OBJECT)
            o = stock_object(h & ~U_STOCK_OBJECT);
        else if (h < m_objects.size())
            o = m_objects[h];
        // Covers unknown stock numbers, handles outside the table and empty slots.
        if (!o) return true;
        if (o->kind == Object::kPen) m_dc.pen = o->pen;
        if (o->kind == Object::kBrush) m_dc.brush = o->brush;
        if (o->kind == Object::kFont) m_dc.font = o->font;
        return true;
    }
    case U_EMR_DELETEOBJECT: {
        const std::uint32_t h = r.U32(8);
        if (h < m_objects.size()) m_objects[h].reset();
        return true;
    }
    case U_EMR_RECTANGLE:
    case U_EMR_ELLIPSE:
    case U_EMR_ROUNDRECT: {
        const QRectF box(QPointF(r.I32(8), r.I32(12)), QPointF(r.I32(16), r.I32(20)));
        QPainterPath p;
        // The corner fields of a rounded rectangle are the full width and height of the corner
        // ellipse, while Qt wants radii: 20 becomes 10.
        if (r.type == U_EMR_RECTANGLE)
            p.addRect(box.normalized());
        else if (r.type == U_EMR_ELLIPSE)
            p.addEllipse(box.normalized());
        else
            p.addRoundedRect(box.normalized(), r.I32(24) / 2.0, r.I32(28) / 2.0);
        figure(p, true, true);
        return true;
    }
    case U_EMR_SETARCDIRECTION: m_dc.clockwise = r.U32(8) == U_AD_CLOCKWISE; return true;
    case U_EMR_ARC:
    case U_EMR_CHORD:
    case U_EMR_PIE:
    case U_EMR_ARCTO: {
        const QRectF box(QPointF(r.I32(8), r.I32(12)), QPointF(r.I32(16), r.I32(20)));
        const TMetafileArcKind kind =
            r.type == U_EMR_CHORD ? mfChord : (r.type == U_EMR_PIE ? mfPie : mfArc);
        QPainterPath p = MetafileArc(box, QPointF(r.I32(24), r.I32(28)),
                                     QPointF(r.I32(32), r.I32(36)), kind, m_dc.clockwise);
        if (r.type == U_EMR_ARCTO) {
            // A line from the current position to the arc's start, which moves on to its end.
            // (An empty box gives no arc at all.)
            QPainterPath to(m_dc.pos);
            if (p.elementCount() > 0) {
                to.lineTo(p.elementAt(0));  // a lone move counts as empty to connectPath
                to.connectPath(p);
            }
            p = to;
            m_dc.pos = p.currentPosition();
        }
        // ARCTO continues the open outline. The other kinds are figures of their own and leave the
        // current position alone.
        if (m_in_path && r.type == U_EMR_ARCTO)
            m_path.connectPath(p);
        else
            figure(p, kind != mfArc, true);
        return true;
    }
    // The flags of poly are, in order: 16-bit points, closed, Bézier, starting at the current
    // position. Those of poly_poly are 16-bit points and closed.
    case U_EMR_POLYGON: return poly(r, false, true, false, false);
    case U_EMR_POLYGON16: return poly(r, true, true, false, false);
    case U_EMR_POLYLINE: return poly(r, false, false, false, false);
    case U_EMR_POLYLINE16: return poly(r, true, false, false, false);
    case U_EMR_POLYBEZIER: return poly(r, false, false, true, false);
    case U_EMR_POLYBEZIER16: return poly(r, true, false, true, false);
    case U_EMR_POLYLINETO: return poly(r, false, false, false, true);
    case U_EMR_POLYLINETO16: return poly(r, true, false, false, true);
    case U_EMR_POLYBEZIERTO: return poly(r, false, false, true, true);
    case U_EMR_POLYBEZIERTO16: return poly(r, true, false, true, true);
    case U_EMR_POLYPOLYGON: return poly_poly(r, false, true);
    case U_EMR_POLYPOLYGON16: return poly_poly(r, true, true);
    case U_EMR_POLYPOLYLINE: return poly_poly(r, false, false);
    case U_EMR_POLYPOLYLINE16: return poly_poly(r, true, false);
    case U_EMR_BEGINPATH:
        m_in_path = true;
        m_path = QPainterPath();
        return true;
    // Ends only the collecting. The path must stay for the fill, stroke or clip record that
    // follows.
    case U_EMR_ENDPATH: m_in_path = false; return true;
    case U_EMR_ABORTPATH:
        m_in_path = false;
        m_path = QPainterPath();
        return true;
    case U_EMR_CLOSEFIGURE:
        if (m_in_path) m_path.closeSubpath();
        return true;
    case U_EMR_FILLPATH:
    case U_EMR_STROKEPATH:
    case U_EMR_STROKEANDFILLPATH: {
        // The rule that counts is the one set when the path is painted, not when it was built.
        // Painting uses the path up, so a second fill would find it empty.
        m_path.setFillRule(m_dc.fill);
        draw_path(m_path, r.type != U_EMR_STROKEPATH, r.type != U_EMR_FILLPATH);
        m_path = QPainterPath();
        return true;
    }
    case U_EMR_EXTTEXTOUTW: return text(r);
    case U_EMR_INTERSECTCLIPRECT:
    case U_EMR_EXCLUDECLIPRECT:
    case U_EMR_SELECTCLIPPATH:
    case U_EMR_EXTSELECTCLIPRGN: return clip_record(r);
    default: return true;  // records that draw nothing here
    }
}

}  // namespace

// Builds an arc, chord or pie from the ellipse in Box. Start and End need not lie on the ellipse:
// only their directions from its centre count.
QPainterPath MetafileArc(const QRectF& Box, const QPointF& Start, const QPointF& End,
                         TMetafileArcKind Kind, bool Clockwise) {
    const QRectF box = Box.normalized();
    const QPointF c = box.center();
    // Qt's angles are those of the ellipse's parameter, 90 degrees up the page.
    auto angle = [&](const QPointF& p) {
        // Weighting by width and height turns a direction into the ellipse's parameter. In a box
        // 200 by 100 the ray to the top right corner rises at about 27 degrees, yet its parameter
        // is 45. The y difference is negated because y grows down the page.
        return std::atan2(-(p.y() - c.y()) * box.width(), (p.x() - c.x()) * box.height()) * 180 /
               M_PI;
    };
    const double a0 = angle(Start);
    double sweep = angle(End) - a0;
    // Brings the sweep to the wanted direction: from 90 to 0 degrees it is 270 counter-clockwise
    // and -90 clockwise. Equal directions give a full turn, not an empty arc.
    if (!Clockwise && sweep <= 0) sweep += 360;
    if (Clockwise && sweep >= 0) sweep -= 360;
    QPainterPath path;
    // Starting a pie at the centre makes arcTo draw the first radius, and closing the path adds
    // the second. A chord is closed by the straight line between its ends.
    if (Kind == mfPie)
        path.moveTo(c);
    else
        path.arcMoveTo(box, a0);
    path.arcTo(box, a0, sweep);
    if (Kind != mfArc) path.closeSubpath();
    return path;
}

namespace {

// Bit fields of a 16- or 32-bit DIB: the mask's shift and width.
struct Field {
    // The mask 0x7C00 gives shift 10 and 5 bits. A zero mask leaves both at 0, and Value then
    // answers 0 for that channel.
    std::uint32_t mask = 0;
    int shift = 0, bits = 0;
    explicit Field(std::uint32_t m) : mask(m) {
        if (m == 0) return;
        while (((m >> shift) & 1) == 0) ++shift;
        while (shift + bits < 32 && ((m >> (shift + bits)) & 1) != 0) ++bits;
    }
    int Value(std::uint32_t v) const {
        if (bits == 0) return 0;
        // Moves the field down to bit 0 and scales it so that its highest value becomes 255: in
        // five bits, 31 gives 255 and 16 gives 131.
        const std::uint32_t f = (v & mask) >> shift;
        const std::uint32_t top = (std::uint32_t{1} << bits) - 1;
        return static_cast<int>(f * 255 / top);
    }
};

}  // namespace

// Decodes an uncompressed or bit-field bitmap into an opaque RGB32 image with the top row first.
// The answer is a null image when the header is not understood or the pixels are not all there.
QImage MetafileDib(const std::uint8_t* Info, std::size_t InfoSize, const std::uint8_t* Bits,
                   std::size_t BitsSize) {
    if (Info == nullptr || Bits == nullptr || InfoSize < 40) return {};
    const std::uint32_t header = le32(Info);
    // Width and height are widened before use, since the lowest 32-bit height cannot be negated in
    // 32 bits and the product of the two could overflow.
    const std::int64_t w = static_cast<std::int32_t>(le32(Info + 4));
    const std::int64_t signed_h = static_cast<std::int32_t>(le32(Info + 8));
    const int bits = le16(Info + 14);
    const std::uint32_t compression = le32(Info + 16);
    const std::uint32_t used = le32(Info + 32);
    const std::int64_t h = signed_h < 0 ? -signed_h : signed_h;
    // A 1-bit DIB of a large file could ask for a picture 32 times its bytes.
    if (header < 40 || header > InfoSize || w <= 0 || h <= 0 || w * h > limits::kMaxMetafilePixels)
        return {};
    if (compression != U_BI_RGB && !(compression == U_BI_BITFIELDS && (bits == 16 || bits == 32)))
        return {};
    if (bits != 1 && bits != 4 && bits != 8 && bits != 16 && bits != 24 && bits != 32) return {};
    // Rows are padded to whole 32-bit words: 10 pixels of 24 bits are 240 bits, which take 8 words
    // or 32 bytes.
    const std::int64_t stride = (w * bits + 31) / 32 * 4;
    if (static_cast<std::uint64_t>(stride * h) > BitsSize) return {};
    // The colour table, or the three masks after a 40-byte header.
    std::vector<QRgb> palette;
    if (bits <= 8) {
        // A count of 0 stands for the full table, and so does one larger than the depth allows.
        const std::uint32_t entries = used != 0 && used <= (1u << bits) ? used : 1u << bits;
        // The table always has an entry for each value a pixel can take, so the loops below need
        // no index check. Entries the file does not supply stay black.
        palette.assign(std::size_t{1} << bits, qRgb(0, 0, 0));
        for (std::uint32_t i = 0; i < entries && header + 4 * (i + 1) <= InfoSize; ++i) {
            const std::uint8_t* q = Info + header + 4 * i;
            // Entries are stored blue first, so the order is turned round.
            palette[i] = qRgb(q[2], q[1], q[0]);
        }
    }
    // The layout when the file gives no masks: five bits per channel at 16 bits, eight per channel
    // at 32.
    std::uint32_t masks[3] = {0x7C00, 0x03E0, 0x001F};
    if (bits == 32) {
        masks[0] = 0xFF0000;
        masks[1] = 0x00FF00;
        masks[2] = 0x0000FF;
    }
    if (compression == U_BI_BITFIELDS) {
        // Right after a 40-byte header, inside a larger one: at 40 either way.
        if (40 + 12 > InfoSize) return {};
        for (int i = 0; i < 3; ++i) masks[i] = le32(Info + 40 + 4 * i);
    }
    const Field red(masks[0]), green(masks[1]), blue(masks[2]);
    QImage image(static_cast<int>(w), static_cast<int>(h), QImage::Format_RGB32);
    // Qt answers a failed allocation with a null image, whose rows must not be written.
    if (image.isNull()) return {};
    for (std::int64_t y = 0; y < h; ++y) {
        // Rows run bottom-up unless the height is negative.
        const std::uint8_t* row = Bits + stride * (signed_h < 0 ? y : h - 1 - y);
        auto* out = reinterpret_cast<QRgb*>(image.scanLine(static_cast<int>(y)));
        for (std::int64_t x = 0; x < w; ++x) {
            switch (bits) {
            // The leftmost pixel is in the highest bit: pixel 0 is shifted by 7 and pixel 7 by 0.
            case 1: out[x] = palette[(row[x >> 3] >> (7 - (x & 7))) & 1]; break;
            // Two pixels share a byte, the left one in the upper half.
            case 4: out[x] = palette[(row[x >> 1] >> (x & 1 ? 0 : 4)) & 15]; break;
            case 8: out[x] = palette[row[x]]; break;
            case 24: out[x] = qRgb(row[3 * x + 2], row[3 * x + 1], row[3 * x]); break;
            default: {
                const std::uint32_t v = bits == 16 ? le16(row + 2 * x) : le32(row + 4 * x);
                out[x] = qRgb(red.Value(v), green.Value(v), blue.Value(v));
                break;
            }
            }
        }
    }
    return image;
}

// For a bitmap in one block, where the pixels follow straight after the header and its table. It
// works out where they begin and leaves the decoding and the remaining checks to MetafileDib.
QImage MetafilePackedDib(const std::uint8_t* Dib, std::size_t Size) {
    if (Dib == nullptr || Size < 40) return {};
    const std::uint32_t header = le32(Dib);
    const int bits = le16(Dib + 14);
    const std::uint32_t compression = le32(Dib + 16), used = le32(Dib + 32);
    if (header < 40 || header > Size) return {};
    // A 40-byte header at 4 bits with a count of 0 has 16 entries of 4 bytes, so the pixels begin
    // at 104. Bit masks add 12 bytes only after a 40-byte header; a larger one contains them.
    std::uint64_t table = 0;
    if (bits >= 1 && bits <= 8)
        table =
            4 * static_cast<std::uint64_t>(used != 0 && used <= (1u << bits) ? used : 1u << bits);
    else if (compression == U_BI_BITFIELDS && header == 40)
        table = 12;
    // Must precede the subtraction below, which would otherwise wrap to a huge size.
    if (header + table > Size) return {};
    return MetafileDib(Dib, Size, Dib + header + table, Size - header - table);
}

// Qt needs a QGuiApplication for fonts. One that exists is used; otherwise an offscreen one is
// made on the first call and lives until the program ends.
bool EnsureTextDrawing() {
    if (qobject_cast<QGuiApplication*>(QCoreApplication::instance()) != nullptr) return true;
    // Qt allows one application object per process, so beside one without GUI support none can be
    // made, and text is left out.
    if (QCoreApplication::instance() != nullptr) return false;
    // The platform by argument, not by QT_QPA_PLATFORM: the environment that child processes
    // inherit stays as it was.
    static int argc = 3;
    // Qt keeps referring to argc and argv for as long as the application lives and may edit them,
    // hence static, writable arrays.
    static char arg0[] = "trovane", arg1[] = "-platform", arg2[] = "offscreen";
    static char* argv[] = {arg0, arg1, arg2, nullptr};
    static const std::unique_ptr<QGuiApplication> app =
        std::make_unique<QGuiApplication>(argc, argv);
    return qobject_cast<QGuiApplication*>(QCoreApplication::instance()) != nullptr;
}

// The size in pixels at 96 per inch: a frame 254 mm wide gives 960. Width and Height are left as
// they were when the answer is false.
bool EmfNaturalSize(const std::uint8_t* Data, std::size_t Size, int& Width, int& Height) {
    Header h;
    if (!read_header(Data, Size, h)) return false;
    const double w = std::round(h.frame_mm_w * 96 / 25.4),
                 hh = std::round(h.frame_mm_h * 96 / 25.4);
    // Clamping before the cast matters, as converting a double outside int's range is undefined. A
    // very small frame can round to 0.
    Width = static_cast<int>(std::clamp(w, 0.0, 1e9));
    Height = static_cast<int>(std::clamp(hh, 0.0, 1e9));
    return true;
}

// Draws over what Image already holds and does not clear it first. On a false from the loop,
// whatever was drawn before the bad record stays in the image.
bool PlayEmf(const std::uint8_t* Data, std::size_t Size, QImage& Image) {
    Header h;
    if (!read_header(Data, Size, h) || Image.isNull()) return false;
    Player player(h, Image);
    std::size_t at = 0;
    // Type and size take 8 bytes; a shorter rest at the end is ignored.
    for (std::uint64_t n = 0; at + 8 <= Size; ++n) {
        Record r{Data + at, le32(Data + at), le32(Data + at + 4)};
        // The lower limit of 8 guarantees that the loop advances, and the upper one keeps the
        // record inside the data. Comparing with Size - at avoids a sum that could overflow.
        if (r.size < 8 || r.size % 4 != 0 || r.size > Size - at) return false;
        if (r.type == U_EMR_EOF) return true;
        // libUEMF weighs the record's own counts against its size before it is played.
        if (r.type >= U_EMR_MIN && r.type <= U_EMR_MAX && r.type != U_EMR_HEADER &&
            !U_emf_record_safe(reinterpret_cast<const char*>(r.p)))
            return false;
        // Record 0 is the header, already read above, so playing starts with the next one.
        if (n > 0 && !player.Play(r)) return false;
        at += r.size;
    }
    return true;  // no end record: what the records drew stands
}

}  // namespace trovane
