// The host's strings are UTF-16. Conversions for its text files and trace;
// invalid input becomes U+FFFD rather than an error.
#pragma once

#include <string>
#include <string_view>

std::string Utf16ToUtf8(std::u16string_view text);
std::u16string Utf8ToUtf16(std::string_view text);
