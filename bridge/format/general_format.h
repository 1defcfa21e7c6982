// Number formatting shared by the dialog fields and the recorder, written
// here rather than taken from the C library so that every platform and
// every locale produces the same bytes.
//
// FormatGeneral(v, P) is printf's "%.Pg" with one difference: the exponent
// has at least three digits, as the Windows C library writes it.
//   FormatGeneral(-780, 6)      -> "-780"
//   FormatGeneral(0.1, 6)       -> "0.1"
//   FormatGeneral(1e-5, 6)      -> "1e-005"
//   FormatGeneral(2.5e6, 6)     -> "2.5e+006"
//   FormatGeneral(123456.7, 6)  -> "123457"
//   FormatGeneral(0.0001, 6)    -> "0.0001"
// With X the decimal exponent after rounding to P significant digits, fixed
// notation is used when -4 <= X < P, exponent notation otherwise; trailing
// zeros of the fraction are removed, and the point when nothing follows it.
// Non-finite values are written "nan", "inf" and "-inf".
#pragma once

#include <cstddef>

// Enough for any double at precision <= 17: sign, 17 digits, point,
// "e+308", "0.000" and the terminating zero.
inline constexpr std::size_t kGeneralFormatBufferSize = 32;

// Writes the text and a terminating zero into out (at least
// kGeneralFormatBufferSize bytes); returns the length without the zero.
// precision is clamped to 1..17.
std::size_t FormatGeneral(double value, int precision, char* out) noexcept;
