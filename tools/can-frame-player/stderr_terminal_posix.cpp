/*
 * Asks isatty about the stderr descriptor; an error, such as a closed descriptor, counts as no
 * terminal.
 */
#include <unistd.h>

#include "stderr_terminal.h"

bool StderrIsTerminal() { return isatty(STDERR_FILENO) == 1; }
