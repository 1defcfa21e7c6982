// Qt's GUI start-up looks into the per-user runtime directory and warns when
// XDG_RUNTIME_DIR is unset (root on a console, a service, a bare container).
#pragma once

// With XDG_RUNTIME_DIR unset or empty: makes $TMPDIR/runtime-<uid> (mode
// 0700, ours) and sets the variable to it, as a login session would. A
// directory there that is not ours or is open to others is left alone, and
// Qt's own warning about it stays. Before the QApplication; POSIX only.
void ProvideRuntimeDir();
