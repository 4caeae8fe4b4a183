#pragma once

// The action commands of a conversion: the command language ("rotate(90;0)",
// "resize(50;50;1;3)", "sharpen"), the dispatcher that applies one command to a page, the
// nine actions and the composition of a small picture over the page.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "picture/types.h"

namespace trovane {

class TPxBitmap;

inline constexpr int kMaxCommandParams = 20;

// One row an action: its keyword (lower case), the number of parameters its command takes
// and the command a new entry of the action list starts with. In the order the action menus
// list them.
struct TActionSpec {
    std::string_view Keyword;
    int ParamCount;
    std::string_view DefaultCommand;
};
inline constexpr TActionSpec kActionSpecs[] = {
    {"rotate", 2, "rotate(0;0)"},
    {"mirror", 1, "mirror(0)"},
    {"resize", 4, "resize(100;100;0;0)"},
    {"brightness", 1, "brightness(0)"},
    {"contrast", 1, "contrast(0)"},
    {"blur", 1, "blur(25)"},
    {"sharpen", 1, "sharpen(25)"},
    {"text_watermark", 13, "text_watermark(copyright;50;50;100;MS Sans Serif;8;8;0;0;2;2;2;2)"},
    {"border", 4, "border(\"\";255;255;255)"},
};
inline constexpr int kActionSpecCount = static_cast<int>(std::size(kActionSpecs));
// The row of a keyword as a command spells it (any case, blanks around it allowed); nullptr
// when it names no action.
const TActionSpec* FindActionSpec(std::string_view Keyword);
// The keyword part of a command: its text before the first "(", trimmed, lower case.
std::string CommandKeyword(const std::string& Command);
// The stored action commands (the settings' Actions) as a run takes them, in order and
// trimmed: the "error" that a missing ActionN key reads (any case) and commands whose keyword
// names no action are left out.
std::vector<std::string> ActionsFromSettings(const std::vector<std::string>& Stored);

// One parsed command: the keyword part, the number of parameters (0 without parentheses, -1
// when malformed or when it holds more than kMaxCommandParams) and the parameters in order,
// blanks kept.
struct Script_com {
    std::string Com;
    std::int32_t Count = 0;
    std::array<std::string, kMaxCommandParams> Params;
};

// Keyword, optionally followed by "(" + parameters separated by ";" + ")". The first "("
// opens the list and the command's last character must be the ")" that closes it, so a ")"
// inside a parameter ("(c) 2024", "Program Files (x86)") belongs to the parameter.
void ParseCommand(const std::string& Command, Script_com& Cmd);

// Applies one action command to Picture in place. True when the action ran or the command
// names no action; false for a malformed command, a wrong parameter count, a parameter that is
// not an integer where one is needed, or a failure inside the action (the picture keeps what
// the action did before it failed). The keyword is the command's text before "(", compared
// without regard to case; the parameters keep their case. Name (the display name) is not used.
bool ApplyAction(TPxBitmap& Picture, const std::string& Name, const std::string& Command);

// The actions; each returns 0 when done and non-zero when it failed.

// Turns by AngleDeg (negated when Clockwise) with bilinear anti-aliasing; the uncovered
// corners take the colour of the page's top-left pixel.
int RotateAction(TPxBitmap& Picture, int AngleDeg, bool Clockwise);
// UpsideDown: rows in reverse order; otherwise left to right.
int MirrorAction(TPxBitmap& Picture, bool UpsideDown);
// Units 1: Width and Height in percent of the picture, else pixels. Mode 0: both as given;
// 1: width from the height's ratio; 2: height from the width's ratio; 3: fit inside
// Width x Height keeping the aspect. Lanczos 3. Fails for an empty picture and for a
// computed side below 1 or above the largest side a resample produces.
int ResizeAction(TPxBitmap& Picture, int Width, int Height, int Units, int Mode);
// Gaussian blur of radius Strength / 10 pixels.
int BlurAction(TPxBitmap& Picture, int Strength);
// Added to red, green and blue.
int BrightnessAction(TPxBitmap& Picture, int Amount);
int ContrastAction(TPxBitmap& Picture, int Amount);
// Intensity Amount over a neighbourhood of 4.
int SharpenAction(TPxBitmap& Picture, int Amount);

struct TTextWatermark {
    std::string Text;      // UTF-8; a text of blanks only draws nothing
    int CenterX = 50;      // percent of the page width
    int CenterY = 50;      // percent of the page height
    int Opacity = 100;     // percent
    std::string FontName;  // a font the system lacks falls back to the default sans font
    int SizePt = 8;
    TColor Color = 0;  // 0x00BBGGRR
    bool Bold = false;
    bool Italic = false;
    bool Underline = false;
    bool StrikeOut = false;
};
// Draws the text through Qt Gui, so it needs a QGuiApplication: without one it fails.
int TextWatermarkAction(TPxBitmap& Picture, const TTextWatermark& Watermark);

// Blends the page with a frame picture read from FrameFile (by extension) and scaled to the
// page: white frame pixels keep the page, black ones give Color, greys mix. A frame that
// cannot be read leaves the page unchanged and counts as done.
int BorderAction(TPxBitmap& Picture, const std::string& FrameFile, TColor Color);

// Lays Src over Dest centred at (CX, CY) percent of Dest, kept inside Dest; a Src larger than
// Dest is cut to Dest's size (its top-left part). With UseAlpha and an alpha channel on Src
// that channel decides; with UseAlpha and none, Src pixels within Tolerance of KeyColor
// (each channel) are transparent and the rest lies over Dest at Opacity percent; without
// UseAlpha everything lies over at Opacity percent. Pictures of other formats than 24-bit
// colour are made 24-bit first. Returns 0.
int MergeBitmap(TPxBitmap& Dest, TPxBitmap& Src, int CX, int CY, int Opacity, int Tolerance,
                bool UseAlpha, TColor KeyColor);

}  // namespace trovane
