#pragma once

// The seven windows of the program. Each is created once at start-up, in this order, and
// lives until the program ends; every window reaches the others through these names.
namespace trovane {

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
