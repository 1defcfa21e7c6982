// The line rules of our small "key = value" files (velmar-relay's config
// file, vehicle profiles): one setting a line, '#' starts a comment, blanks
// around keys and values do not count, empty lines are skipped. Errors name
// "FILE:LINE: why"; a key set on two lines: the later wins, with a warning
// that names both lines.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

// Text from a file or a command line as an error message may quote it: at
// most `limit` characters, anything but printable ASCII shown as '?'.
std::string ShownText(const std::string& s, std::size_t limit = 60);

// Blanks, tabs and CRs off both ends.
std::string TrimBlanks(const std::string& s);

// Called for each setting with its line number; false with `why` set
// refuses the line.
using ConfigSetting = std::function<bool(const std::string& key, const std::string& value, int line, std::string& why)>;

// Applies every line of `text` through `apply`; false with `error`
// ("FILE:LINE: why") on the first bad line.
bool ForEachConfigLine(const std::string& text, const std::string& fileName, const ConfigSetting& apply,
                       std::string& error, std::vector<std::string>* warnings = nullptr);
