/*
 * stat and fstat come before the comparisons, so a path that cannot be looked up gives false and
 * two zeroed structs never match.
 */
#include <sys/stat.h>
#include <unistd.h>

#include "same_file.h"

bool IsSameFile(const std::string& a, const std::string& b) {
    struct stat sa {}, sb {};
    return stat(a.c_str(), &sa) == 0 && stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

bool IsSameFileAsStandardInput(const std::string& path) {
    struct stat si {}, sp {};
    return fstat(STDIN_FILENO, &si) == 0 && stat(path.c_str(), &sp) == 0 && si.st_dev == sp.st_dev &&
           si.st_ino == sp.st_ino;
}
