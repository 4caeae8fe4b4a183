// One QApplication for every window test of the process, made before the first test and deleted
// after the last: fontconfig's caches are freed only with it, and the leak checker would count
// them otherwise. The windows run offscreen unless QT_QPA_PLATFORM names another platform (xcb
// on a virtual display, to look at them). The offscreen screen is 1280 x 1024, the desktop the
// windows were laid out for (the platform's own default is 800 x 800).

#include <gtest/gtest.h>

#include <QApplication>
#include <QByteArray>

#include <fstream>

#include "common/test_kit.h"

namespace {

class ApplicationEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        if (QApplication::instance() != nullptr) return;
        const QByteArray platform = qgetenv("QT_QPA_PLATFORM");
        // The screen description is read while the application is made; its folder goes at once.
        trovane::testkit::TempFolder folder("screen");
        if (platform.isEmpty() || platform == "offscreen") {
            const auto json = folder / "screen.json";
            std::ofstream(json) << R"({"screens": [{"name": "desktop", "x": 0, "y": 0, )"
                                   R"("width": 1280, "height": 1024, "logicalDpi": 96, )"
                                   R"("logicalBaseDpi": 96, "dpr": 1}]})";
            qputenv("QT_QPA_PLATFORM", "offscreen:configfile=" + QByteArray(json.c_str()));
        }
        static int argc = 1;
        static char name[] = "test_ui";
        static char* argv[] = {name, nullptr};
        new QApplication(argc, argv);
        if (platform.isEmpty())
            qunsetenv("QT_QPA_PLATFORM");
        else
            qputenv("QT_QPA_PLATFORM", platform);
    }
    void TearDown() override { delete QCoreApplication::instance(); }
};

[[maybe_unused]] ::testing::Environment* const kApplication =
    ::testing::AddGlobalTestEnvironment(new ApplicationEnvironment);

}  // namespace
