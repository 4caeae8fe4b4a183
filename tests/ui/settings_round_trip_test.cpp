// Every field of the settings through the main window and the advanced settings window and
// back (settings -> controls -> settings), each with a value other than its default: a field
// the windows drop or a control wired to the wrong field fails its row.

#include <gtest/gtest.h>

#include <QCoreApplication>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "app/main_settings.h"
#include "app/ui/forms.h"
#include "app/ui/main_window.h"
#include "window_tests.h"

namespace trovane {
namespace {

struct Field {
    const char* name;
    std::function<void(TMainSettings&)> set;
    std::function<bool(const TMainSettings&)> kept;
};

template <class T, class V>
Field field(const char* name, T TMainSettings::*member, V value) {
    return {name, [=](TMainSettings& s) { s.*member = static_cast<T>(value); },
            [=](const TMainSettings& s) { return s.*member == static_cast<T>(value); }};
}

// The values go in together, so those that depend on each other agree: the format index and
// its extension, each option number and its switches, the colour depth and its samples.
const std::vector<Field>& fields() {
    static const std::vector<Field> kFields = {
        field("WindowLeft", &TMainSettings::WindowLeft, 140),
        field("WindowTop", &TMainSettings::WindowTop, 130),
        field("DestPath", &TMainSettings::DestPath, std::string("/tmp/trovane-out/")),
        field("SameAsSource", &TMainSettings::SameAsSource, false),
        field("DestExt", &TMainSettings::DestExt, std::string("PNG")),
        field("DestInd", &TMainSettings::DestInd, 2),
        field("GIFAutoTransp", &TMainSettings::GIFAutoTransp, false),
        field("GIFTransparent", &TMainSettings::GIFTransparent, true),
        field("GIFInterlaced", &TMainSettings::GIFInterlaced, true),
        field("GIFColorRed", &TMainSettings::GIFColorRed, 10),
        field("GIFColorGreen", &TMainSettings::GIFColorGreen, 20),
        field("GIFColorBlue", &TMainSettings::GIFColorBlue, 30),
        field("JPGQuality", &TMainSettings::JPGQuality, 33),
        field("JPGProgressive", &TMainSettings::JPGProgressive, true),
        field("JPGColorSpace", &TMainSettings::JPGColorSpace, 2),
        field("TIFCompression", &TMainSettings::TIFCompression, 3),
        field("PNGAutoTransp", &TMainSettings::PNGAutoTransp, false),
        field("PNGTransparent", &TMainSettings::PNGTransparent, true),
        field("PNGInterlaced", &TMainSettings::PNGInterlaced, true),
        field("PNGColorRed", &TMainSettings::PNGColorRed, 40),
        field("PNGColorGreen", &TMainSettings::PNGColorGreen, 50),
        field("PNGColorBlue", &TMainSettings::PNGColorBlue, 60),
        field("PNGCompression", &TMainSettings::PNGCompression, 4),
        field("BMPCompression", &TMainSettings::BMPCompression, true),
        field("PCXCompression", &TMainSettings::PCXCompression, true),
        field("TGACompression", &TMainSettings::TGACompression, true),
        field("JP2Quality", &TMainSettings::JP2Quality, 55),
        field("PDFCompression", &TMainSettings::PDFCompression, 2),
        field("ModifyFilename", &TMainSettings::ModifyFilename, true),
        field("Mask", &TMainSettings::Mask, std::string("pic_#")),
        field("StartNumber", &TMainSettings::StartNumber, 9),
        field("MultipageOption", &TMainSettings::MultipageOption, 3),
        field("MultipageOneToOne", &TMainSettings::MultipageOneToOne, false),
        field("MultipageSeparately", &TMainSettings::MultipageSeparately, true),
        field("ColorsOriginal", &TMainSettings::ColorsOriginal, false),
        field("ColorsDefined", &TMainSettings::ColorsDefined, true),
        field("BitsPerSample", &TMainSettings::BitsPerSample, 4),
        field("SamplesPerPixel", &TMainSettings::SamplesPerPixel, 1),
        field("ColorsOption", &TMainSettings::ColorsOption, 3),
        field("DPIOriginal", &TMainSettings::DPIOriginal, false),
        field("DPIDefined", &TMainSettings::DPIDefined, true),
        field("XDpi", &TMainSettings::XDpi, 150),
        field("YDpi", &TMainSettings::YDpi, 300),
        field("DPIOption", &TMainSettings::DPIOption, 2),
        field("CopyAlpha", &TMainSettings::CopyAlpha, false),
        field("CopyIPTC", &TMainSettings::CopyIPTC, false),
        field("CopyEXIF", &TMainSettings::CopyEXIF, false),
        field("Actions", &TMainSettings::Actions,
              std::vector<std::string>{"rotate(90;0)", "sharpen(40)"}),
    };
    // The option switches follow their option numbers; MultipageAllToOne and ColorsOptimum
    // stay off with the options chosen here, as they are by default.
    // Not through these controls: Language (the language menu keeps it), DialogFolder and
    // SourceFolder (set when a file dialog or the add-folder window is used), OverwriteMode
    // (always 2 after the windows: the run asks).
    return kFields;
}

class SettingsRoundTrip : public ProgramWindows {
protected:
    void SetUp() override {
        ProgramWindows::SetUp();
        Start();
    }
};

TEST_F(SettingsRoundTrip, EveryFieldComesBackFromTheControls) {
    TMainSettings defaults;
    defaults.SetDefaults();
    for (const Field& f : fields()) {
        SCOPED_TRACE(f.name);
        EXPECT_FALSE(f.kept(defaults)) << "the row's value is the default";
    }

    Settings.SetDefaults();
    for (const Field& f : fields()) f.set(Settings);
    fMain->load_from_settings(kModeSettingsFile);
    QCoreApplication::processEvents();

    Settings.SetDefaults();
    fMain->save_to_settings();
    for (const Field& f : fields()) {
        SCOPED_TRACE(f.name);
        EXPECT_TRUE(f.kept(Settings));
    }
    EXPECT_TRUE(m_reports.empty());
}

}  // namespace
}  // namespace trovane
