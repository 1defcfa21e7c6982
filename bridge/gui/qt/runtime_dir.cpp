/*
 * Gives the process a private per-user XDG_RUNTIME_DIR when the environment names none, and leaves
 * the environment as it was when a step fails.
 */
#include "gui/qt/runtime_dir.h"

#if defined(__unix__) || defined(__APPLE__)
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>

void ProvideRuntimeDir() {
    if (const char* set = std::getenv("XDG_RUNTIME_DIR"); set != nullptr && *set != '\0') return;
    const char* tmp = std::getenv("TMPDIR");
    const std::string dir = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/runtime-" +
                            std::to_string(static_cast<unsigned long>(geteuid()));
    if (mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return;
    struct stat st {};
    // lstat does not follow a symbolic link, so a link at that path fails the directory test.
    if (lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != geteuid() ||
        (st.st_mode & 0777) != 0700)
        return;
    setenv("XDG_RUNTIME_DIR", dir.c_str(), 1);
}
#else
void ProvideRuntimeDir() {}
#endif
