/*
 * Makes scratch directories and reads files back whole, as bytes.
 */
#include "test_dir.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

std::string TestDir(const std::string& name) {
    const char* base = std::getenv("TMPDIR");
    // An empty TMPDIR counts as unset. mkdtemp replaces the X's in place, so pattern becomes the
    // real path.
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/velmar-" + name + "-XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) {
        std::perror("mkdtemp");
        std::abort();
    }
    return pattern;
}

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}
