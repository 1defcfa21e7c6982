// The player as a user runs it: a real process in a directory of the test's
// own, its stdout and stderr read together as a terminal shows them.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "support/run_process.h"
#include "support/test_dir.h"

class PlayerRun : public ::testing::Test {
protected:
    // `dirName` names the test's directory, so that one left behind says whose it is.
    explicit PlayerRun(std::string dirName) : dirName_(std::move(dirName)) {}

    void SetUp() override { dir_ = TestDir(dirName_); }
    void TearDown() override { std::filesystem::remove_all(dir_); }

    std::string Path(const std::string& name) const { return dir_ + "/" + name; }
    void Put(const std::string& name, const std::string& text) const { std::ofstream(Path(name)) << text; }

    // The player's exit code, with its stdout and stderr together in `output`.
    int Run(const std::vector<std::string>& args, std::string* output = nullptr) const {
        // timeout: a guard against a hang only; a sound run ends in well under a second.
        std::vector<std::string> argv = {"/bin/sh", "-c", "exec timeout 120 \"$0\" \"$@\" 2>&1", CAN_FRAME_PLAYER_PATH};
        argv.insert(argv.end(), args.begin(), args.end());
        const ProcessResult r = RunProcess(argv);
        if (output != nullptr) *output = r.output;
        return r.exitCode;
    }

    // The same with standard input redirected from `input` by the shell, as
    // "can-frame-player decode - ... < input" is typed.
    int RunFrom(const std::string& input, const std::vector<std::string>& args, std::string* output) const {
        std::vector<std::string> argv = {"/bin/sh", "-c", "in=$1; shift; exec timeout 120 \"$0\" \"$@\" 2>&1 <\"$in\"",
                                         CAN_FRAME_PLAYER_PATH, input};
        argv.insert(argv.end(), args.begin(), args.end());
        const ProcessResult r = RunProcess(argv);
        *output = r.output;
        return r.exitCode;
    }

private:
    std::string dirName_;
    std::string dir_;
};
