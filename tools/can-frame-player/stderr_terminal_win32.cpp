#include <io.h>

#include <cstdio>

#include "stderr_terminal.h"

// A console; a pipe or a file is none.
bool StderrIsTerminal() { return _isatty(_fileno(stderr)) != 0; }
