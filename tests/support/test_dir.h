// A test's own files: a fresh directory for them, and reading one back.
#pragma once

#include <string>

// A new, empty directory under $TMPDIR (or /tmp), named velmar-<name>-XXXXXX.
// The caller removes it when done; a test that cannot have one aborts, as
// sharing one with another test would make both unreliable.
std::string TestDir(const std::string& name = "test");

// The whole file, or "" when it cannot be read.
std::string ReadFile(const std::string& path);
