// The demo's output folder: the script empties only a folder that it made,
// and refuses, before it starts anything, one that holds other files.
#include <gmock/gmock.h>

#include <filesystem>
#include <fstream>
#include <random>

#include "support/run_process.h"

namespace {

namespace fs = std::filesystem;

// Each test gets a folder of its own under the system's temporary directory, with a random number
// in its name, and TearDown removes it with everything in it.
class DemoOutput : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = fs::temp_directory_path() / ("velmar-demo-" + std::to_string(std::random_device{}()));
        fs::create_directories(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }

    // The temporary stream closes at the end of the statement, so the text is on disk before the
    // script runs. The parent folder must already exist, since ofstream creates none.
    static void Put(const fs::path& path, const std::string& text) { std::ofstream(path) << text; }

    fs::path dir_;
};

TEST_F(DemoOutput, AFolderOrFileThatTheDemoDidNotMakeIsRefusedAndKept) {
    Put(dir_ / "CMakeLists.txt", "project(mine)\n");
    fs::create_directories(dir_ / "records");
    Put(dir_ / "records" / "record.txt", "a drive of mine\r\n");  // named as the demo's own record
    Put(dir_ / "notes.png", "mine");
    struct Case {
        fs::path out;
        const char* message;
    };
    const Case cases[] = {
        {dir_, "holds files that the demo did not make"},
        {dir_ / "records", "holds files that the demo did not make"},
        {dir_ / "notes.png", "is not a folder"},
    };
    for (const Case& c : cases) {
        // sh takes RUN_DEMO as $0 and the two paths as $@; 2>&1 puts the refusal into r.output
        // whichever stream it is written to, and exec makes the script's exit code the shell's.
        const ProcessResult r =
            RunProcess({"/usr/bin/env", "DEMO_SECONDS=1", "/bin/sh", "-c", "exec \"$0\" \"$@\" 2>&1", RUN_DEMO, BUILD_DIR,
                        c.out.string()});
        EXPECT_EQ(r.exitCode, 1) << c.out;
        EXPECT_THAT(r.output, ::testing::HasSubstr("demo: '" + c.out.string() + "' " + c.message)) << r.output;
    }
    // Checked after all three runs, so a deletion by any of them shows here.
    EXPECT_TRUE(fs::exists(dir_ / "CMakeLists.txt"));
    EXPECT_TRUE(fs::exists(dir_ / "records" / "record.txt"));
    EXPECT_TRUE(fs::exists(dir_ / "notes.png"));
    EXPECT_FALSE(fs::exists(dir_ / ".velmar-demo-output"));
}

}  // namespace
