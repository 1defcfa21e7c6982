// Whether stderr is a terminal (then play, capture and decode show their
// progress line there).
#pragma once

bool StderrIsTerminal();
