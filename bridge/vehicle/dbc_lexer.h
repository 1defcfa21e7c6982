// DBC text as tokens: words (names, numbers, keywords, "1+"), strings
// (between double quotes, \" and \\ inside) and the punctuation
// : | @ ( ) [ ] , ; each with the line it starts on. "//" outside a string
// starts a comment to the end of the line.
#pragma once

#include <string>
#include <string_view>

namespace vehicle {

struct DbcToken {
    enum Kind { Word, String, Punct } kind = Word;
    // A word's or a punctuation's text is a view into the DBC text, so
    // stays valid as long as the text; a string's (without its quotes) may
    // be the lexer's own copy (where it holds \" or \\), valid while the
    // token is one of the two the lexer holds.
    std::string_view text;
    int line = 0;
    bool firstOnLine = false;
};

// Reads the tokens one at a time, with one token of lookahead: it holds at
// most two, so reading costs no memory that grows with the text. The text
// must outlive the lexer.
class DbcLexer {
  public:
    explicit DbcLexer(std::string_view text);

    // The token at the cursor (ahead 0) or the one after it (ahead 1);
    // nullptr past the last one, or from a fault of the text on.
    const DbcToken* Peek(int ahead = 0);
    void Advance();
    // The line of the last token read, 1 before the first.
    int LastLine() const { return lastLine_; }

    // Reads the rest of the text; false with `errorLine` and `error`
    // (without the file) when a string is never closed or the text holds a
    // NUL byte, wherever the cursor was.
    bool CheckRest(int& errorLine, std::string& error);

  private:
    bool Lex(DbcToken& t, std::string& own);

    std::string_view text_;
    std::size_t i_ = 0;
    int line_ = 1;
    int lastLine_ = 1;
    int lastTokenLine_ = 0;
    DbcToken tokens_[2];
    std::string own_[2];  // the unescaped text of a string token, by slot
    int head_ = 0;        // the slot of the token at the cursor
    int held_ = 0;        // tokens read ahead: 0, 1 or 2
    bool ended_ = false;  // the end of the text or a fault reached
    int faultLine_ = 0;
    std::string fault_;
};

}  // namespace vehicle
