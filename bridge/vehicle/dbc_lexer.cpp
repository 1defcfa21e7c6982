/*
 * Cuts DBC text into tokens in one forward pass, telling a token's kind from its first character.
 * The line counter runs along, and comparing it with the line of the last token marks the first
 * token on a line.
 */
#include "vehicle/dbc_lexer.h"

#include <cstring>

namespace vehicle {
namespace {
bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v'; }
// strchr also finds the NUL that ends its list, so a NUL must be ruled out first or it would pass
// as punctuation.
bool IsPunct(char c) { return c != '\0' && std::strchr(":|@()[],;", c) != nullptr; }
}  // namespace

bool TokenizeDbc(const std::string& text, std::vector<DbcToken>& tokens, int& errorLine, std::string& error) {
    tokens.clear();
    int line = 1;
    int lastTokenLine = 0;
    const std::size_t n = text.size();
    std::size_t i = 0;
    // A UTF-8 byte order mark is no part of the first line.
    if (text.compare(0, 3, "\xEF\xBB\xBF") == 0) i = 3;
    while (i < n) {
        const char c = text[i];
        if (c == '\n') {
            ++line;
            ++i;
            continue;
        }
        // Newlines count as blank too, but they must be taken by the branch above, or the line
        // count would fall behind.
        if (IsBlank(c)) {
            ++i;
            continue;
        }
        if (c == '\0') {
            errorLine = line;
            error = "holds a NUL byte (not a text file?)";
            return false;
        }
        DbcToken t;
        t.line = line;
        t.firstOnLine = line != lastTokenLine;
        lastTokenLine = line;
        if (c == '"') {
            t.kind = DbcToken::String;
            ++i;
            for (;;) {
                if (i >= n) {
                    errorLine = t.line;
                    error = "the string opened here is never closed (expected '\"')";
                    return false;
                }
                const char d = text[i++];
                if (d == '"') break;
                if (d == '\n') ++line;
                // Only an escaped quote or backslash loses its backslash; before any other
                // character the backslash stays in the text.
                if (d == '\\' && i < n && (text[i] == '"' || text[i] == '\\')) {
                    t.text += text[i++];
                    continue;
                }
                t.text += d;
            }
            // A token after a string that ran over lines is on a later line.
            lastTokenLine = line;
        } else if (IsPunct(c)) {
            t.kind = DbcToken::Punct;
            t.text.assign(1, c);
            ++i;
        } else {
            t.kind = DbcToken::Word;
            const std::size_t b = i;
            while (i < n && !IsBlank(text[i]) && !IsPunct(text[i]) && text[i] != '"' && text[i] != '\0') ++i;
            // Not empty, since c has already failed every test that ends a word. 0|8@1+ gives 0,
            // |, 8, @ and 1+.
            t.text = text.substr(b, i - b);
        }
        tokens.push_back(std::move(t));
    }
    return true;
}

}  // namespace vehicle
