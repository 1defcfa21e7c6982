/*
 * Rounds once, through std::to_chars in scientific form, and then only rearranges the digits it
 * gave. FormatGeneral takes the exponent and the bare digits from that text and either places the
 * point itself or appends an exponent. Both ways pass through TrimFraction and end in Finish,
 * which writes the terminating zero and yields the length.
 */
#include "format/general_format.h"

#include <charconv>
#include <cmath>
#include <cstring>

namespace {

std::size_t Finish(char* out, char* end) {
    *end = '\0';
    return static_cast<std::size_t>(end - out);
}

// Removes trailing zeros of a fraction, and the point if nothing is left after it.
char* TrimFraction(char* begin, char* end) {
    // The zeros of a whole number count: without this test 100000 would be cut to 1.
    if (std::memchr(begin, '.', static_cast<std::size_t>(end - begin)) == nullptr) return end;
    while (end[-1] == '0') --end;
    if (end[-1] == '.') --end;
    return end;
}

}  // namespace

std::size_t FormatGeneral(double value, int precision, char* out) noexcept {
    if (precision < 1) precision = 1;
    if (precision > 17) precision = 17;
    char* const last = out + kGeneralFormatBufferSize - 1;

    if (!std::isfinite(value)) {
        const char* text = std::isnan(value) ? "nan" : value < 0 ? "-inf" : "inf";
        const std::size_t n = std::strlen(text);
        std::memcpy(out, text, n);
        return Finish(out, out + n);
    }

    // Scientific form first: it tells the exponent after rounding.
    char sci[kGeneralFormatBufferSize];
    // The precision here counts digits after the point, hence one less. Rounding can raise the
    // exponent: 999999.5 at 6 digits gives 1.00000e+06, which ends as 1e+006.
    const auto s = std::to_chars(sci, sci + sizeof sci, value, std::chars_format::scientific, precision - 1);
    const char* e = static_cast<const char*>(std::memchr(sci, 'e', static_cast<std::size_t>(s.ptr - sci)));
    int exponent = 0;
    // from_chars refuses a leading plus, so it is stepped over; a minus is left for it to read.
    std::from_chars(e[1] == '+' ? e + 2 : e + 1, s.ptr, exponent);

    // The digits of the scientific form, without sign and point.
    const char* m = sci;
    char* p = out;
    if (*m == '-') *p++ = *m++;
    char digits[kGeneralFormatBufferSize] = {};
    int count = 0;
    for (; m < e; ++m)
        if (*m != '.') digits[count++] = *m;

    if (exponent >= -4 && exponent < precision) {
        // Fixed notation with the same significant digits: place the point.
        if (exponent < 0) {
            *p++ = '0';
            *p++ = '.';
            // For 0.0001 the exponent is -4, so three zeros go in before the digit 1.
            for (int z = -1; z > exponent; --z) *p++ = '0';
            for (int i = 0; i < count; ++i) *p++ = digits[i];
        } else {
            for (int i = 0; i <= exponent; ++i) *p++ = digits[i];
            if (count > exponent + 1) {
                *p++ = '.';
                for (int i = exponent + 1; i < count; ++i) *p++ = digits[i];
            }
        }
        return Finish(out, TrimFraction(out, p));
    }

    *p++ = digits[0];
    if (count > 1) {
        *p++ = '.';
        for (int i = 1; i < count; ++i) *p++ = digits[i];
    }
    p = TrimFraction(out, p);
    *p++ = 'e';
    *p++ = exponent < 0 ? '-' : '+';
    const int magnitude = exponent < 0 ? -exponent : exponent;
    // 5 is written 005 and 45 is written 045.
    if (magnitude < 100) *p++ = '0';
    if (magnitude < 10) *p++ = '0';
    p = std::to_chars(p, last, magnitude).ptr;
    return Finish(out, p);
}
