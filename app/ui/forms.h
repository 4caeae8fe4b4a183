#pragma once

// The seven windows of the program. Each is created once at start-up, in this order, and
// lives until the program ends; every window reaches the others through these names.
namespace trovane {

// The main window's title and the application name the desktop shows.
inline constexpr const char* kApplicationTitle = "Trovane - an easy way to convert your graphics";

class TfMain;
class TfView;
class TfAdd_folder;
class TfAbout;
class TfAdditional;
class TfDialog1;
class TfLog;

extern TfMain* fMain;
extern TfView* fView;
extern TfAdd_folder* fAdd_folder;
extern TfAbout* fAbout;
extern TfAdditional* fAdditional;
extern TfDialog1* fDialog1;
extern TfLog* fLog;

}  // namespace trovane

namespace trovane {

// Creates the seven windows in the order above (the main window first: it reads the settings
// and writes the built-in language file), and destroys them in the reverse order.
void CreateForms();
void DestroyForms();

}  // namespace trovane
