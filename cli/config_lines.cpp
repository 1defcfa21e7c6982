/*
 * Walks the text line by line, cuts comments, splits at '=' and hands each pair to `apply`. The
 * first bad line ends the walk, but settings before it have already been applied. ShownText and
 * TrimBlanks prepare the text for messages and for the split.
 */
#include "config_lines.h"

#include <map>
#include <sstream>

// The "..." comes on top of `limit`: 70 characters at a limit of 60 give 63.
std::string ShownText(const std::string& s, std::size_t limit) {
    std::string out;
    for (std::size_t i = 0; i < s.size() && i < limit; ++i) out += s[i] >= ' ' && s[i] <= '~' ? s[i] : '?';
    if (s.size() > limit) out += "...";
    return out;
}

std::string TrimBlanks(const std::string& s) {
    const auto b = s.find_first_not_of(" \t\r");
    if (b == std::string::npos) return {};
    return s.substr(b, s.find_last_not_of(" \t\r") - b + 1);
}

bool ForEachConfigLine(const std::string& text, const std::string& fileName, const ConfigSetting& apply,
                       std::string& error, std::vector<std::string>* warnings) {
    std::istringstream in(text);
    std::string line;
    std::map<std::string, int> firstLine;
    for (int number = 1; std::getline(in, line); ++number) {
        const std::string where = ShownText(fileName, 200) + ":" + std::to_string(number) + ": ";
        // Checked before the comment is cut, so a NUL inside a comment is refused too.
        if (line.find('\0') != std::string::npos) {
            error = where + "holds a NUL byte (not a text file?)";
            return false;
        }
        // Cuts at the first '#' wherever it stands, so a value cannot contain one.
        const std::size_t hash = line.find('#');
        if (hash != std::string::npos) line.erase(hash);
        line = TrimBlanks(line);
        if (line.empty()) continue;
        // Splits at the first '=' only: "a = b=c" gives the value "b=c".
        const std::size_t eq = line.find('=');
        std::string why;
        if (eq == std::string::npos) {
            why = "expected 'key = value', not '" + ShownText(line) + "'";
        } else {
            const std::string key = TrimBlanks(line.substr(0, eq));
            const std::string value = TrimBlanks(line.substr(eq + 1));
            if (value.empty()) {
                why = "'" + ShownText(key) + "' has no value";
            } else if (apply(key, value, number, why)) {
                const auto [first, fresh] = firstLine.emplace(key, number);
                if (!fresh && warnings != nullptr)
                    warnings->push_back(where + "'" + key + "' is set again (first on line " +
                                        std::to_string(first->second) + "); line " + std::to_string(number) +
                                        " wins");
                continue;
            }
        }
        error = where + why;
        return false;
    }
    return true;
}
