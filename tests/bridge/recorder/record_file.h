// Helpers for the recorder's file tests: a fresh directory per test, and the
// file's bytes as they are on disk.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <system_error>

#include "decoder/vehicle_signals.h"

class RecordDirTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::random_device seed;
        dir_ = std::filesystem::temp_directory_path() /
               ("velmar-record-" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()) +
                "-" + std::to_string(seed()));
        // A parameterized test's name contains a slash, as in Name/OneByte, so the path can be
        // nested and needs its parents created too.
        std::filesystem::create_directories(dir_);
    }
    void TearDown() override {
        std::error_code ignored;
        // Owner rights come back first so that the removal can enter the directory; failures land
        // in the error code instead of throwing.
        std::filesystem::permissions(dir_, std::filesystem::perms::owner_all, ignored);
        std::filesystem::remove_all(dir_, ignored);
        // The signals outlive the fixture, so they return to zero for tests that expect a line of
        // twelve zeros.
        for (const auto& field : kSignalFields) (Signals().*field.member).store(0.0f);
    }

    std::filesystem::path Path(const char* name) const { return dir_ / name; }

    // Binary mode keeps CR LF as stored; a file that cannot be opened gives an empty string.
    static std::string Bytes(const std::filesystem::path& path) {
        std::ifstream in(path, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }
    static void Put(const std::filesystem::path& path, const std::string& bytes) {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out << bytes;
    }

    std::filesystem::path dir_;
};
