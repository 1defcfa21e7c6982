// What the shipped programs print on a normal start: no word about a
// missing XDG_RUNTIME_DIR (Velmar makes a private one, as a login session
// would) and no line of a Qt CAN plug-in that cannot load its vendor's
// library; Qt's other warnings stay.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <thread>

#include "can/program_can_backend.h"
#include "support/child_process.h"
#include "support/test_dir.h"

namespace {

using namespace std::chrono_literals;

// The lines of `text` that start with `prefix`.
std::string LinesStartingWith(const std::string& text, const std::string& prefix) {
    std::istringstream in(text);
    std::string line, found;
    while (std::getline(in, line))
        if (line.rfind(prefix, 0) == 0) found += line + "\n";
    return found;
}

class QuietStartTest : public ::testing::Test {
protected:
    void SetUp() override { dir = TestDir("quiet"); }
    void TearDown() override {
        std::error_code ignored;
        std::filesystem::remove_all(dir, ignored);
    }
    // Velmar on the offscreen platform for a moment; what it printed on stderr.
    std::string VelmarStderr(const char* runtimeDir) {
        if (runtimeDir == nullptr)
            unsetenv("XDG_RUNTIME_DIR");
        else
            setenv("XDG_RUNTIME_DIR", runtimeDir, 1);
        Child velmar;
        EXPECT_TRUE(velmar.Start({VELMAR_PATH}, dir + "/velmar.out", dir + "/velmar.err",
                                 {"QT_QPA_PLATFORM=offscreen", "TMPDIR=" + dir, "XDG_CONFIG_HOME=" + dir}));
        std::this_thread::sleep_for(1500ms);
        EXPECT_TRUE(velmar.Running());
        velmar.Stop(SIGTERM, 3s);
        unsetenv("XDG_RUNTIME_DIR");
        return ReadFile(dir + "/velmar.err");
    }
    std::string dir;
};

TEST_F(QuietStartTest, VelmarWithoutARuntimeDirMakesAPrivateOneAndSaysNothing) {
    const std::string err = VelmarStderr(nullptr);
    EXPECT_EQ(err.find("XDG_RUNTIME_DIR"), std::string::npos) << err;
    struct stat st {};
    const std::string made = dir + "/runtime-" + std::to_string(geteuid());
    ASSERT_EQ(lstat(made.c_str(), &st), 0) << made;
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_EQ(st.st_uid, geteuid());
}

TEST_F(QuietStartTest, VelmarKeepsQtsWarningAboutARuntimeDirOpenToOthers) {
    const std::string open = dir + "/open-runtime";
    ASSERT_EQ(mkdir(open.c_str(), 0755), 0);
    ASSERT_EQ(chmod(open.c_str(), 0755), 0);
    const std::string err = VelmarStderr(open.c_str());
    EXPECT_NE(err.find("runtime directory"), std::string::npos) << "Qt's own warning is a real one: " << err;
}

TEST_F(QuietStartTest, ThePlayerListingDevicesPrintsNoMissingVendorLibrary) {
    // No device named: channel 0 is looked for among every plug-in's devices.
    unsetenv("VELMAR_CAN_DEVICE");
    Child player;
    ASSERT_TRUE(player.Start({CAN_FRAME_PLAYER_PATH, "capture", "--out", dir + "/c.log", "--seconds", "1"},
                             dir + "/player.out", dir + "/player.err"));
    int status = -1;
    ASSERT_TRUE(player.Wait(20s, status));
    const std::string err = ReadFile(dir + "/player.err");
    EXPECT_EQ(LinesStartingWith(err, "qt.canbus.plugins."), "") << err;
    EXPECT_EQ(err.find("pcanbasic"), std::string::npos) << err;
}

TEST(VendorLibraryFilter, DropsOnlyThePluginsLibraryLines) {
    const struct {
        const char* category;
        const char* message;
        bool dropped;
    } cases[] = {
        {"qt.canbus.plugins.peakcan", "Cannot load library: Cannot load library pcanbasic: (...)", true},
        {"qt.canbus.plugins.tinycan", "Cannot load library mhstcan: (...)", true},
        {"qt.canbus.plugins.peakcan", "Cannot open device usb0", false},
        {"qt.canbus", "Cannot load library x", false},
        {"velmar.can", "tinycan:can0.0: Cannot load library mhstcan", false},
        {"default", "Cannot load library x", false},
        {nullptr, "Cannot load library x", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.category ? c.category : "(none)") + ": " + c.message);
        EXPECT_EQ(IsMissingVendorLibraryMessage(c.category, c.message), c.dropped);
    }
}

}  // namespace
