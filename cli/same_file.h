// Whether two paths name one file, so that a tool can refuse an output that
// would overwrite one of its inputs.
#pragma once

#include <string>

// True when both paths name existing files and they are the same file,
// whatever symbolic links, hard links or spellings lead there: the same
// device and inode (POSIX), the same volume and file index (Windows). A
// path that does not exist (yet) is no file, and so never the same.
bool IsSameFile(const std::string& a, const std::string& b);

// True when standard input (descriptor 0) is the existing file `path`
// names, compared as IsSameFile compares two paths: an input read from "-"
// may be redirected from the very file an output names ("< log"). A closed
// standard input is no file; on Windows neither is a pipe or the console.
bool IsSameFileAsStandardInput(const std::string& path);
