/*
 * Turns a text command such as "resize(50;50;1;3)" into a change made in place on a page picture.
 * ApplyAction looks up the keyword, has ParseCommand split the parameters, checks their number
 * against the table row, converts the integers and calls the matching action. The simpler actions
 * hand the picture to an AttachedProc, while the watermark and the border walk 24-bit rows
 * themselves, the watermark through MergeBitmap. Actions report 0 for done, which ApplyAction
 * turns into true; exceptions out of them end there as false. A failed or stopped action may leave
 * the picture partly changed.
 */
#include "app/actions.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <vector>

#include "app/text_watermark.h"
#include "io/imaging_io.h"
#include "picture/bitmap.h"
#include "picture/blur.h"
#include "picture/helpers.h"
#include "picture/color_adjust.h"
#include "picture/imaging_proc.h"
#include "picture/proc_helpers.h"
#include "picture/resample.h"
#include "picture/rotate.h"
#include "platform/rtl.h"

namespace trovane {

namespace {

using platform::Round;

// An operation object on the caller's picture. The converter never undoes an action, so no
// snapshot of the page is written to a temporary file before each one.
struct AttachedProc {
    TImagingProc proc;
    explicit AttachedProc(TPxBitmap& picture) {
        proc.SetAutoUndo(false);
        proc.SetAttachedPxBitmap(&picture);
    }
};

// The rotation and the watermark test this before they read pixel (0, 0), which a picture without
// rows or columns does not have.
bool is_empty(const TPxBitmap& b) { return b.Width() <= 0 || b.Height() <= 0; }

// The compositions read and write 24-bit pixels: 1-bit pictures are expanded as the colour
// reduction expects, every other format goes through the pixel-format conversion.
void make_rgb24(TPxBitmap& b) {
    if (b.PixelFormat() == pxRGB24) return;
    if (b.PixelFormat() == pxBW1) {
        AttachedProc p(b);
        p.proc.ConvertTo24Bit();
    } else {
        b.SetPixelFormat(pxRGB24);
    }
}

std::uint8_t round_byte(double v) {
    // The 64-bit clamp to -1..256 comes before the narrowing to int, so a far-off value cannot
    // wrap into the valid range: 300.2 rounds to 300, is cut to 256 and ends as 255.
    return static_cast<std::uint8_t>(
        ClampByte(static_cast<int>(std::clamp<std::int64_t>(Round(v), -1, 256))));
}

// Where a picture of `size` centred at `percent` of `extent` starts, kept inside.
std::int64_t place(int percent, int extent, int size) {
    // At 50 percent of 1000 a size of 200 starts at 500 - 100 = 400. At 100 percent it would start
    // at 900 and end at 1100, so it is pulled back to 800.
    std::int64_t start =
        Round(static_cast<double>(percent) * static_cast<double>(extent) / 100.0) - size / 2;
    if (start < 0) start = 0;
    // The result stays at 0 or above only while size does not exceed extent; MergeBitmap cuts the
    // sizes to the destination before it calls.
    if (start + size > extent) start = extent - size;
    return start;
}

// Parameters converted strictly: anything but an integer fails the action.
struct Ints {
    const Script_com& cmd;
    // Once false it stays false, so a caller can convert several parameters in a row and test a
    // single time before using the values.
    bool ok = true;
    int operator()(int index) {
        int v = 0;
        if (!platform::TryStrToInt(cmd.Params[static_cast<std::size_t>(index)], v)) ok = false;
        return v;
    }
};

}  // namespace

const TActionSpec* FindActionSpec(std::string_view Keyword) {
    const std::string key = platform::LowerCase(platform::Trim(std::string(Keyword)));
    // The loop variable must be a reference: the address returned is that of the table row itself,
    // which lives as long as the program.
    for (const TActionSpec& spec : kActionSpecs)
        if (key == spec.Keyword) return &spec;
    return nullptr;
}

std::string CommandKeyword(const std::string& Command) {
    const std::string s = platform::Trim(Command);
    // Without a "(" find gives npos and substr takes the whole text, so "Sharpen" gives "sharpen"
    // and "Rotate (90;0)" gives "rotate".
    return platform::LowerCase(platform::Trim(s.substr(0, s.find('('))));
}

std::vector<std::string> ActionsFromSettings(const std::vector<std::string>& Stored) {
    std::vector<std::string> out;
    for (const std::string& a : Stored) {
        if (platform::LowerCase(a) == "error") continue;
        // Just the keyword is judged here. A known action with bad parameters stays in the list
        // and fails when ApplyAction runs it.
        if (FindActionSpec(CommandKeyword(a)) == nullptr) continue;
        out.push_back(platform::Trim(a));
    }
    return out;
}

void ParseCommand(const std::string& Command, Script_com& Cmd) {
    // Starts from a blank result, so a Script_com used before carries no old parameters over and
    // the early returns need to set just what differs.
    Cmd = Script_com{};
    const std::string s = platform::Trim(Command);
    const std::size_t len = s.size();
    const std::size_t open = s.find('(');
    const std::size_t close = s.rfind(')');
    const bool has_open = open != std::string::npos;
    const bool has_close = close != std::string::npos;
    if (len == 0) {
        Cmd.Count = -1;
        return;
    }
    // A bare keyword is well formed and keeps Count 0. As each table row asks for at least one
    // parameter, ApplyAction still rejects it.
    if (!has_open && !has_close) {
        Cmd.Com = s;
        return;
    }
    // Rejects a lone parenthesis, text after the last ")" as in "rotate(90;0) x", a missing
    // keyword as in "(90)" and an empty list as in "rotate()". Com stays empty in these cases.
    if (has_open != has_close || close != len - 1 || open > close || open == 0 ||
        close == open + 1) {
        Cmd.Count = -1;
        return;
    }
    Cmd.Com = s.substr(0, open);
    const std::string rest = s.substr(open + 1, close - open - 1);
    // Every ";" separates two parameters, so an empty one keeps its place; a ";" at the very
    // end closes the list without adding one.
    std::vector<std::string> params;
    std::size_t start = 0;
    while (true) {
        const std::size_t semi = rest.find(';', start);
        if (semi == std::string::npos) {
            params.push_back(rest.substr(start));
            break;
        }
        params.push_back(rest.substr(start, semi - start));
        start = semi + 1;
        // With "5;" the separator is at 1, start becomes 2, which is the length, and the list ends
        // with one parameter. Without this test the next round would add an empty second one.
        if (start == rest.size()) break;
    }
    // Must come before the copy below, as Params has room for kMaxCommandParams entries and no
    // more. Com is cleared so that the result looks like any other malformed command.
    if (params.size() > static_cast<std::size_t>(kMaxCommandParams)) {
        Cmd.Com.clear();
        Cmd.Count = -1;
        return;
    }
    for (std::size_t i = 0; i < params.size(); ++i) Cmd.Params[i] = params[i];
    Cmd.Count = static_cast<std::int32_t>(params.size());
}

bool ApplyAction(TPxBitmap& Picture, const std::string& Name, const std::string& Command) {
    (void)Name;
    const TActionSpec* entry = FindActionSpec(CommandKeyword(Command));
    if (entry == nullptr) return true;

    Script_com cmd;
    ParseCommand(Command, cmd);
    // A malformed command has Count -1, which matches no row, so this one test covers bad syntax
    // too. A ";" inside a watermark text or a frame path also ends here, since it splits the
    // parameter in two and raises the count.
    if (cmd.Count != entry->ParamCount) return false;
    const auto& p = cmd.Params;
    Ints num{cmd};
    try {
        // Begins as failed: when a conversion clears num.ok the action is skipped, this 1 remains
        // and the command returns false with the picture untouched.
        int result = 1;
        const std::string_view k = entry->Keyword;
        if (k == "rotate") {
            // The conversion needs a statement of its own before num.ok is tested; inside the call
            // it would run after the test.
            const int angle = num(0);
            // The direction is compared as text, not converted: exactly "0" means clockwise, and
            // anything else, even " 0", turns the other way without failing the action.
            if (num.ok) result = RotateAction(Picture, angle, p[1] == "0");
        } else if (k == "mirror") {
            result = MirrorAction(Picture, p[0] == "0");
        } else if (k == "resize") {
            const int w = num(0), h = num(1), units = num(2), mode = num(3);
            if (num.ok) result = ResizeAction(Picture, w, h, units, mode);
        } else if (k == "blur") {
            const int v = num(0);
            if (num.ok) result = BlurAction(Picture, v);
        } else if (k == "brightness") {
            const int v = num(0);
            if (num.ok) result = BrightnessAction(Picture, v);
        } else if (k == "contrast") {
            const int v = num(0);
            if (num.ok) result = ContrastAction(Picture, v);
        } else if (k == "sharpen") {
            const int v = num(0);
            if (num.ok) result = SharpenAction(Picture, v);
        } else if (k == "text_watermark") {
            TTextWatermark w;
            w.Text = p[0];
            w.CenterX = num(1);
            w.CenterY = num(2);
            w.Opacity = num(3);
            w.FontName = p[4];
            w.SizePt = num(5);
            const int r = num(6), g = num(7), b = num(8);
            w.Color = MakeColor(r, g, b);
            // Exactly "1" switches a style on. Other values, such as the "2" in the default
            // command, leave it off and are no error.
            w.Bold = p[9] == "1";
            w.Italic = p[10] == "1";
            w.Underline = p[11] == "1";
            w.StrikeOut = p[12] == "1";
            if (num.ok) result = TextWatermarkAction(Picture, w);
        } else if (k == "border") {
            // The numbers start at index 1 because p[0] is the frame's path, which is handed on as
            // written, with any quotes still around it.
            const int r = num(1), g = num(2), b = num(3);
            if (num.ok) result = BorderAction(Picture, p[0], MakeColor(r, g, b));
        }
        return result == 0;
    } catch (...) {
        // A failing action is logged as failed; the run goes on with the next one.
        return false;
    }
}

namespace {

// Returns at the first value other than 255. A channel without pixels counts as opaque.
bool all_opaque(TPxBitmap& Alpha) {
    const AccessScope<TPxBitmap> read(Alpha, kAccessRead);
    for (int y = 0; y < Alpha.Height(); ++y) {
        const std::uint8_t* a = Alpha.ScanLine(y);
        for (int x = 0; x < Alpha.Width(); ++x)
            if (a[x] != 255) return false;
    }
    return true;
}

}  // namespace

int RotateAction(TPxBitmap& Picture, int AngleDeg, bool Clockwise) {
    if (is_empty(Picture)) return 0;
    // Read before the rotation, which moves other pixels into this corner.
    const TColor background = TRGBToTColor(Picture.GetPixelAsRGB(0, 0));
    // The cast comes before the minus sign, so even the smallest int can be negated without
    // overflow. A clockwise 90 becomes -90.
    const double angle = Clockwise ? -static_cast<double>(AngleDeg) : AngleDeg;
    // An alpha channel that hides nothing would give the new corners alpha 0; they take the
    // top-left colour instead, opaque like the rest.
    if (Picture.HasAlphaChannel() && all_opaque(*Picture.AlphaChannel()))
        Picture.RemoveAlphaChannel();
    AttachedProc p(Picture);
    Rotate(p.proc, angle, true, 1, background);
    return 0;
}

int MirrorAction(TPxBitmap& Picture, bool UpsideDown) {
    AttachedProc p(Picture);
    Flip(p.proc, UpsideDown ? pxFlipVertical : pxFlipHorizontal);
    return 0;
}

int ResizeAction(TPxBitmap& Picture, int Width, int Height, int Units, int Mode) {
    const std::int64_t w0 = Picture.Width();
    const std::int64_t h0 = Picture.Height();
    if (w0 <= 0 || h0 <= 0) return 1;
    std::int64_t w = Width;
    std::int64_t h = Height;
    if (Units == 1) {
        // The 64-bit product cannot overflow for int inputs, and the division drops the fraction:
        // 50 percent of 333 gives 166.
        w = w0 * w / 100;
        h = h0 * h / 100;
    }
    // The ratios are single precision, as the settings have always computed them.
    const float sx = static_cast<float>(static_cast<double>(w) / static_cast<double>(w0));
    const float sy = static_cast<float>(static_cast<double>(h) / static_cast<double>(h0));
    const float s = std::min(sx, sy);
    // For a 1000 x 500 page and a request of 400 x 400 pixels sx is 0.4 and sy 0.8. Mode 1 gives
    // 800 x 400, mode 2 gives 400 x 200, and mode 3 takes the smaller ratio and also gives 400 x
    // 200. Modes 1 and 2 overwrite the side they derive, so its given value does not matter.
    switch (Mode) {
    case 1: w = Round(static_cast<double>(w0) * sy); break;
    case 2: h = Round(static_cast<double>(h0) * sx); break;
    case 3:
        w = Round(static_cast<double>(w0) * s);
        h = Round(static_cast<double>(h0) * s);
        break;
    default: break;
    }
    // Resample reads 0 and negative sizes as "keep" and "keep the aspect": never pass them.
    if (w < 1 || h < 1 || w > kMaxResampleSide || h > kMaxResampleSide) return 1;
    AttachedProc p(Picture);
    // The casts keep the values because the range test above has already turned away sides that
    // are too small or too large.
    return Resample(p.proc, static_cast<int>(w), static_cast<int>(h), rfLanczos3) ? 0 : 1;
}

int BlurAction(TPxBitmap& Picture, int Strength) {
    AttachedProc p(Picture);
    // Dividing by 10.0 keeps the tenths: 25 gives a radius of 2.5, where an integer division would
    // give 2.
    Blur(p.proc, Strength / 10.0);
    return 0;
}

// As with the blur, the contrast and the sharpening, the return value is a constant 0, so a
// failure reaches ApplyAction solely as an exception.
int BrightnessAction(TPxBitmap& Picture, int Amount) {
    AttachedProc p(Picture);
    p.proc.IntensityRGBall(Amount, Amount, Amount);
    return 0;
}

int ContrastAction(TPxBitmap& Picture, int Amount) {
    AttachedProc p(Picture);
    p.proc.Contrast(Amount);
    return 0;
}

int SharpenAction(TPxBitmap& Picture, int Amount) {
    AttachedProc p(Picture);
    Sharpen(p.proc, Amount, 4);
    return 0;
}

int TextWatermarkAction(TPxBitmap& Picture, const TTextWatermark& Watermark) {
    // Nothing to draw: the page stays as it is.
    if (platform::Trim(Watermark.Text).empty() || is_empty(Picture)) return 0;
    // Behind a light text a darker grey, behind a dark one white: the key colour that the
    // merge leaves out must differ clearly from the text, or its smoothed edges vanish.
    const int avg =
        (RedOf(Watermark.Color) + GreenOf(Watermark.Color) + BlueOf(Watermark.Color)) / 3;
    // White text averages 255 and gets grey 165, which is 90 away and so outside the tolerance of
    // 60. Black text gets a white background with a tolerance of 80.
    const int grey = avg > 180 ? avg - 90 : 255;
    const int tolerance = avg > 180 ? 60 : 80;
    const TColor background = MakeColor(grey, grey, grey);
    TPxBitmap text;
    if (!RenderWatermarkText(Watermark, background, Picture.Width(), Picture.Height(), text))
        return 1;
    if (is_empty(text)) return 0;
    // Read back from the rendered picture, so that the merge compares with the colour really
    // stored there. This relies on the text leaving the top-left pixel uncovered.
    const TColor key = TRGBToTColor(text.GetPixelRGB(0, 0));
    // With no alpha, or one marked full, no colours are hidden and the merge can work on the page
    // directly.
    if (!Picture.HasAlphaChannel() || Picture.AlphaChannel()->Full())
        return MergeBitmap(Picture, text, Watermark.CenterX, Watermark.CenterY,
                           Watermark.Opacity, tolerance, true, key);
    // The merge makes the pixels it draws opaque: the text is blended there with what the page
    // showed (its colour over white), not with a colour the alpha hid. The pixels it leaves
    // keep their own colours.
    make_rgb24(Picture);
    TPxBitmap shown;
    shown.SetLocation(Picture.Location() == pxTBitmap ? pxMemory : Picture.Location());
    shown.Assign(Picture);
    TPxBitmap& shown_alpha = *shown.AlphaChannel();
    // The alpha channel is not taken to have the page's size; rows and columns are limited to what
    // both have.
    const int w = std::min(shown.Width(), shown_alpha.Width());
    for (int y = 0; y < std::min(shown.Height(), shown_alpha.Height()); ++y) {
        const std::uint8_t* a = shown_alpha.ScanLine(y);
        std::uint8_t* px = shown.ScanLine(y);
        for (int x = 0; x < w; ++x, px += 3) {
            // Flattens over white: colour 100 under alpha 51 has k = 0.2 and becomes 204 + 20 =
            // 224. The alpha values of the copy stay as they are, because the merge below marks
            // the drawn pixels in them.
            const double k = a[x] / 255.0;
            for (int c = 0; c < 3; ++c) px[c] = round_byte(255.0 * (1.0 - k) + px[c] * k);
        }
    }
    const int r = MergeBitmap(shown, text, Watermark.CenterX, Watermark.CenterY,
                              Watermark.Opacity, tolerance, true, key);
    TPxBitmap& alpha = *Picture.AlphaChannel();
    std::vector<std::uint8_t> shown_row(3 * static_cast<std::size_t>(w));
    std::vector<std::uint8_t> drawn(static_cast<std::size_t>(w));
    for (int y = 0; y < std::min(Picture.Height(), alpha.Height()); ++y) {
        std::memcpy(shown_row.data(), shown.ScanLine(y), shown_row.size());
        std::memcpy(drawn.data(), shown_alpha.ScanLine(y), drawn.size());
        std::uint8_t* own_alpha = alpha.ScanLine(y);
        std::uint8_t* px = Picture.ScanLine(y);
        for (int x = 0; x < w && x < alpha.Width(); ++x) {
            const std::uint8_t na = drawn[static_cast<std::size_t>(x)];
            // An unchanged alpha below 255 means the merge left the pixel alone, so the page keeps
            // its own colour and not the flattened one. At 255 on both sides the alpha cannot
            // tell, but copying does no harm: flattening an opaque pixel does not change it.
            if (na == own_alpha[x] && na != 255) continue;
            std::memcpy(px + 3 * static_cast<std::ptrdiff_t>(x),
                        shown_row.data() + 3 * static_cast<std::size_t>(x), 3);
            own_alpha[x] = na;
        }
    }
    // Text may now lie on a page that was marked as all white, so the mark is withdrawn.
    Picture.SetFull(false);
    return r;
}

int MergeBitmap(TPxBitmap& Dest, TPxBitmap& Src, int CX, int CY, int Opacity, int Tolerance,
                bool UseAlpha, TColor KeyColor) {
    const double o = Opacity / 100.0;
    const double io = 1.0 - o;
    // Blue, green, red, the order of the bytes in a 24-bit row, so that index c means the same
    // channel in both.
    const int key[3] = {BlueOf(KeyColor), GreenOf(KeyColor), RedOf(KeyColor)};
    const int dw = Dest.Width();
    const int dh = Dest.Height();
    const int sw = std::min(Src.Width(), dw);
    const int sh = std::min(Src.Height(), dh);
    if (sw <= 0 || sh <= 0) return 0;
    const std::int64_t top = place(CY, dh, sh);
    const std::int64_t left = place(CX, dw, sw);
    make_rgb24(Dest);
    if (&Src != &Dest) make_rgb24(Src);

    const bool src_alpha = UseAlpha && Src.HasAlphaChannel();
    TPxBitmap* const dest_alpha_channel = Dest.HasAlphaChannel() ? Dest.AlphaChannel() : nullptr;
    TPxBitmap* const src_alpha_channel = src_alpha ? Src.AlphaChannel() : nullptr;
    // Rows are copied out of Src first: both pictures may keep their rows in temporary files,
    // where a row address lasts only until the next row of that picture is asked for.
    std::vector<std::uint8_t> src_row(3 * static_cast<std::size_t>(sw));
    std::vector<std::uint8_t> src_alpha_row(static_cast<std::size_t>(sw));
    // The loop visits just the pixels under Src, so the result can be all white only if Dest was
    // marked so beforehand; the loop can clear the mark but not set it.
    bool all_white = Dest.Full();
    // A stop ends the loop between two rows, leaves the rest unblended and still returns 0. The
    // conversion run checks for a stop after each action and does not write such a picture.
    for (int y = 0; y < sh && !OperationsAborted(); ++y) {
        const std::int64_t dy = top + y;
        if (dy < 0 || dy >= dh) continue;
        {
            AccessScope<TPxBitmap> read(Src, kAccessRead);
            std::memcpy(src_row.data(), Src.ScanLine(y), src_row.size());
        }
        if (src_alpha_channel != nullptr) {
            AccessScope<TPxBitmap> read(*src_alpha_channel, kAccessRead);
            std::memcpy(src_alpha_row.data(), src_alpha_channel->ScanLine(y), src_alpha_row.size());
        }
        std::uint8_t* d = Dest.ScanLine(static_cast<int>(dy));
        std::uint8_t* da = dest_alpha_channel != nullptr
                               ? dest_alpha_channel->ScanLine(static_cast<int>(dy))
                               : nullptr;
        for (int x = 0; x < sw; ++x) {
            const std::int64_t dx = left + x;
            if (dx < 0 || dx >= dw) continue;
            std::uint8_t* dp = d + 3 * dx;
            const std::uint8_t* sp = src_row.data() + 3 * static_cast<std::size_t>(x);
            // The source's own alpha is the weight here, and Opacity, Tolerance and KeyColor play
            // no part. With sa 51 a source value of 200 over 100 gives 40 + 80 = 120. The
            // destination's alpha becomes the greater of the two.
            if (src_alpha) {
                const std::uint8_t sa = src_alpha_row[static_cast<std::size_t>(x)];
                const double a = sa / 255.0;
                for (int c = 0; c < 3; ++c) dp[c] = round_byte(sp[c] * a + dp[c] * (1.0 - a));
                if (da != nullptr) da[dx] = std::max(da[dx], sa);
            } else {
                // All three channels must be strictly closer than Tolerance: with a key of 165 and
                // a tolerance of 60, a channel value of 224 still matches and 225 does not.
                const bool keyed = UseAlpha && std::abs(key[0] - sp[0]) < Tolerance &&
                                   std::abs(key[1] - sp[1]) < Tolerance &&
                                   std::abs(key[2] - sp[2]) < Tolerance;
                // Leaves colour and alpha alike untouched; TextWatermarkAction depends on this to
                // tell drawn pixels from the others.
                if (keyed) continue;
                // At 40 percent a black source over white gives 0.4 * 0 + 0.6 * 255 = 153.
                for (int c = 0; c < 3; ++c) dp[c] = round_byte(sp[c] * o + dp[c] * io);
                // The pixel turns opaque even at a low Opacity, which is why the watermark merges
                // into a flattened copy when the page has hidden colours.
                if (da != nullptr) da[dx] = 255;
            }
            if (dp[0] != 255 || dp[1] != 255 || dp[2] != 255) all_white = false;
        }
    }
    Dest.SetFull(all_white);
    return 0;
}

int BorderAction(TPxBitmap& Picture, const std::string& FrameFile, TColor Color) {
    TPxBitmap frame;
    try {
        TImagingIO io;
        io.SetAttachedPxBitmap(&frame);
        io.LoadFromFile(FrameFile);
        // An aborted load is treated like a missing frame: the page stays unchanged and the action
        // counts as done.
        if (io.AbortFlag()) return 0;
    } catch (...) {
        // No frame (the command's "" or a file that is gone): the page stays as it is.
        return 0;
    }
    if (is_empty(frame) || is_empty(Picture)) return 0;
    make_rgb24(Picture);
    // Other formats can stay as they are, because RowToRGB converts them row by row in the loop.
    if (frame.PixelFormat() == pxBW1) make_rgb24(frame);
    const int w = Picture.Width();
    const int h = Picture.Height();
    {
        AttachedProc p(frame);
        // The frame is stretched to exactly the page's size, whatever its own proportions.
        if (!Resample(p.proc, w, h, rfFastLinear)) return 1;
    }
    // frame_row holds w pixels, so a frame of another width must not reach RowToRGB.
    if (frame.Width() != w || frame.Height() != h) return 1;

    const int colour[3] = {BlueOf(Color), GreenOf(Color), RedOf(Color)};
    std::vector<TRGB> frame_row(static_cast<std::size_t>(w));
    TPxBitmap* const alpha_channel = Picture.HasAlphaChannel() ? Picture.AlphaChannel() : nullptr;
    bool all_white = Picture.Full();
    for (int y = 0; y < h; ++y) {
        {
            AccessScope<TPxBitmap> read(frame, kAccessRead);
            RowToRGB(frame, frame.ScanLine(y), frame_row.data());
        }
        std::uint8_t* alpha = alpha_channel != nullptr && y < alpha_channel->Height()
                                  ? alpha_channel->ScanLine(y)
                                  : nullptr;
        const int alpha_width = alpha != nullptr ? alpha_channel->Width() : 0;
        std::uint8_t* row = Picture.ScanLine(y);
        for (int x = 0; x < w; ++x, row += 3) {
            const TRGB f = frame_row[static_cast<std::size_t>(x)];
            const int fc[3] = {f.b, f.g, f.r};
            // Pixels beyond the alpha channel's own size count as opaque. A value below 255
            // therefore proves that alpha is not null, which the write further down relies on.
            const int a = x < alpha_width ? alpha[x] : 255;
            if (a == 255) {
                // The weights add up to 255, so the result stays within a byte: page 200, frame
                // 102 and border colour 50 give (20400 + 7650) / 255 = 110.
                for (int c = 0; c < 3; ++c)
                    row[c] = static_cast<std::uint8_t>(
                        (row[c] * fc[c] + colour[c] * (255 - fc[c])) / 255);
            } else {
                // The border lies over the page as far as the frame covers it (its darkest
                // channel): the pixel becomes that opaque, and its colour is the border's
                // over what the page shows there.
                const int cover = 255 - std::min({fc[0], fc[1], fc[2]});
                // Page alpha 100 under a frame grey of 204 has cover 51 and becomes 100 + 155 * 51
                // / 255 = 131.
                const int a_out = a + (255 - a) * cover / 255;
                for (int c = 0; c < 3; ++c) {
                    // Zero arises when a white frame pixel meets a fully transparent page pixel;
                    // the colour is then left alone, as the division below would be by zero.
                    if (a_out == 0) break;
                    const double k = (255 - fc[c]) / 255.0;
                    // Continuing with frame 204 and alpha 100, k is 0.2 and the weights are 51 for
                    // the border and 80 for the page, together the 131 divided by. Page colour 200
                    // under a black border gives 16000 / 131, rounded to 122.
                    row[c] = round_byte((colour[c] * k * 255.0 + row[c] * a * (1.0 - k)) / a_out);
                }
                alpha[x] = static_cast<std::uint8_t>(a_out);
            }
            if (row[0] != 255 || row[1] != 255 || row[2] != 255) all_white = false;
        }
    }
    Picture.SetFull(all_white);
    return 0;
}

}  // namespace trovane
