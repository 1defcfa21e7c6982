// DBC text as tokens: words (names, numbers, keywords, "1+"), strings
// (between double quotes, \" and \\ inside) and the punctuation
// : | @ ( ) [ ] , ; each with the line it starts on.
#pragma once

#include <string>
#include <vector>

namespace vehicle {

struct DbcToken {
    enum Kind { Word, String, Punct } kind = Word;
    std::string text;
    int line = 0;
    bool firstOnLine = false;
};

// false with `errorLine` and `error` (without the file) when a string is
// never closed or the text holds a NUL byte.
bool TokenizeDbc(const std::string& text, std::vector<DbcToken>& tokens, int& errorLine, std::string& error);

}  // namespace vehicle
