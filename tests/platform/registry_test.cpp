#include "platform/registry.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "common/test_kit.h"
#include "platform/rtl.h"

using namespace trovane::platform;

namespace {
namespace fs = std::filesystem;
const char kKey[] = "Software\\Serdovan\\Trovane";

class RegistryTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(m_dir.empty());
        // The two folders above the file do not exist yet, so creating a key has to make them as
        // well.
        m_file = (m_dir / "cfg" / "Serdovan" / "Trovane.ini").string();
        SetRegistryFileOverride(m_file);
    }
    void TearDown() override { SetRegistryFileOverride(""); }
    const trovane::testkit::TempFolder m_folder{"reg"};
    const fs::path m_dir = m_folder.path();
    std::string m_file;
};
}  // namespace

TEST_F(RegistryTest, OpenCreatesTheKeyAndItsFolders) {
    EXPECT_FALSE(RegistryOpenKey(kKey, false));
    // Opening without the create flag must leave the disk untouched.
    EXPECT_FALSE(FileExists(m_file));
    ASSERT_TRUE(RegistryOpenKey(kKey, true));
    EXPECT_TRUE(RegistryOpenKey(kKey, false));
    std::ifstream f(m_file);
    std::stringstream ss;
    ss << f.rdbuf();
    EXPECT_EQ(ss.str(), "[Software\\Serdovan\\Trovane]\n");
    EXPECT_EQ(RegistryReadString(kKey, "InstallPath"), std::nullopt);  // key without the value
}

TEST_F(RegistryTest, ValuesRoundTripCaseInsensitively) {
    ASSERT_TRUE(RegistryWriteString(kKey, "InstallPath", "/opt/trovane"));
    EXPECT_EQ(RegistryReadString("software\\serdovan\\TROVANE", "installpath"), "/opt/trovane");
    ASSERT_TRUE(RegistryWriteString(kKey, "InstallPath", ""));
    // A value that is stored but empty is distinct from a missing one, which gives nullopt.
    EXPECT_EQ(RegistryReadString(kKey, "InstallPath"), "");
    EXPECT_EQ(RegistryReadString("Software\\Other", "InstallPath"), std::nullopt);
}

TEST(RegistryFile, DefaultsToThePasswordDatabaseHome) {
    SetRegistryFileOverride("");
    const std::string home = PasswdHomeFolder();
    if (home.empty()) GTEST_SKIP() << "no password database entry";
    // The home folder already ends in a slash, so ".config" follows it directly.
    EXPECT_EQ(RegistryFileName(), home + ".config/Serdovan/Trovane.ini");
}
