/*
 * Splits DBC text into tokens on demand. Peek fills a ring of two slots through Lex, which moves
 * one cursor forward over the text, and Advance frees the slot at the head. Lex returns false both
 * at the end of the text and at a fault, but only a fault leaves a message, which CheckRest
 * reports after reading what remains. Tokens already held can still be peeked after either.
 */
#include "vehicle/dbc_lexer.h"

namespace vehicle {
namespace {
bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v'; }
bool IsPunct(char c) {
    switch (c) {
        case ':': case '|': case '@': case '(': case ')': case '[': case ']': case ',': case ';': return true;
        default: return false;
    }
}
}  // namespace

DbcLexer::DbcLexer(std::string_view text) : text_(text) {
    // A UTF-8 byte order mark is no part of the first line.
    if (text_.substr(0, 3) == "\xEF\xBB\xBF") i_ = 3;
}

const DbcToken* DbcLexer::Peek(int ahead) {
    while (held_ <= ahead && !ended_) {
        // The first free slot: with head_ 1 and held_ 1 it is (1 + 1) & 1 = 0. `ahead` must be 0
        // or 1, as a third token would overwrite the one at the cursor.
        const int slot = (head_ + held_) & 1;
        if (!Lex(tokens_[slot], own_[slot])) {
            ended_ = true;
            break;
        }
        ++held_;
    }
    return held_ > ahead ? &tokens_[(head_ + ahead) & 1] : nullptr;
}

void DbcLexer::Advance() {
    // Reads a token if none is held, so a call without a Peek before it still skips one; at the
    // end held_ stays 0.
    if (Peek(0) == nullptr) return;
    head_ ^= 1;
    --held_;
}

bool DbcLexer::CheckRest(int& errorLine, std::string& error) {
    DbcToken scratch;
    std::string own;
    // Lexes into scratch storage, so the tokens held in the slots keep their text.
    while (!ended_)
        if (!Lex(scratch, own)) ended_ = true;
    if (fault_.empty()) return true;
    errorLine = faultLine_;
    error = fault_;
    return false;
}

bool DbcLexer::Lex(DbcToken& t, std::string& own) {
    const std::size_t n = text_.size();
    for (;;) {
        if (i_ >= n) return false;
        const char c = text_[i_];
        // Tested before IsBlank, which accepts a newline too and would lose the line count.
        if (c == '\n') {
            ++line_;
            ++i_;
        } else if (IsBlank(c)) {
            ++i_;
        } else if (c == '/' && i_ + 1 < n && text_[i_ + 1] == '/') {
            // A comment to the end of the line (a NUL byte in it still counts).
            while (i_ < n && text_[i_] != '\n' && text_[i_] != '\0') ++i_;
        } else {
            break;
        }
    }
    const char c = text_[i_];
    if (c == '\0') {
        faultLine_ = line_;
        fault_ = "holds a NUL byte (not a text file?)";
        return false;
    }
    t.line = line_;
    t.firstOnLine = line_ != lastTokenLine_;
    lastTokenLine_ = line_;
    if (c == '"') {
        t.kind = DbcToken::String;
        const std::size_t b = ++i_;
        bool copied = false;  // `own` holds the text (it had an escape)
        for (;;) {
            if (i_ >= n) {
                faultLine_ = t.line;
                fault_ = "the string opened here is never closed (expected '\"')";
                return false;
            }
            const char d = text_[i_++];
            if (d == '"') break;
            if (d == '\n') ++line_;
            if (d == '\\' && i_ < n && (text_[i_] == '"' || text_[i_] == '\\')) {
                if (!copied) {
                    // i_ is already past the backslash: in "a\"b" at the start of the text b is 1
                    // and i_ is 3, so 3 - 1 - 1 = 1 letter is copied.
                    own.assign(text_.substr(b, i_ - 1 - b));
                    copied = true;
                }
                own += text_[i_++];
                continue;
            }
            if (copied) own += d;
        }
        t.text = copied ? std::string_view(own) : text_.substr(b, i_ - 1 - b);
        // A token after a string that ran over lines is on a later line.
        lastTokenLine_ = line_;
    } else if (IsPunct(c)) {
        t.kind = DbcToken::Punct;
        t.text = text_.substr(i_, 1);
        ++i_;
    } else {
        t.kind = DbcToken::Word;
        const std::size_t b = i_;
        while (i_ < n && !IsBlank(text_[i_]) && !IsPunct(text_[i_]) && text_[i_] != '"' && text_[i_] != '\0') ++i_;
        t.text = text_.substr(b, i_ - b);
    }
    // For a string over several lines this is the line it starts on.
    lastLine_ = t.line;
    return true;
}

}  // namespace vehicle
