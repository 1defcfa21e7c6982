// Whether two paths name one file, so that a tool can refuse an output that
// would overwrite one of its inputs.
#pragma once

#include <string>

// True when both paths name existing files and they are the same file,
// whatever symbolic links, hard links or spellings lead there: the same
// device and inode (POSIX), the same volume and file index (Windows). A
// path that does not exist (yet) is no file, and so never the same.
bool IsSameFile(const std::string& a, const std::string& b);
