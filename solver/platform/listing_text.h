#pragma once
// The one way numbers are written into the listing and the run's messages:
// printf-style text, with '.' as the decimal point.

#include <cstdarg>
#include <cstdio>
#include <ostream>
#include <string>

// Lets the compiler check the arguments against the format, as printf's own
// (on MinGW, the C99 printf the library is built with).
#if defined(__MINGW_PRINTF_FORMAT)
#define TORLEK_PRINTF_STYLE(formatIndex, firstArgument) \
    __attribute__((format(__MINGW_PRINTF_FORMAT, formatIndex, firstArgument)))
#elif defined(__GNUC__)
#define TORLEK_PRINTF_STYLE(formatIndex, firstArgument) __attribute__((format(printf, formatIndex, firstArgument)))
#else
#define TORLEK_PRINTF_STYLE(formatIndex, firstArgument)
#endif

namespace torlek::solver {

// What printf would write for the format and its arguments, of any length.
// Numbers come out with '.' whatever the user's locale: printf follows the
// C library's locale, which stays "C" (neither the solver nor the programs
// built on it set one).
std::string Printed(const char* format, ...) TORLEK_PRINTF_STYLE(1, 2);
// The same from a va_list, for printf-style functions of their own.
std::string VPrinted(const char* format, std::va_list arguments);
// `value` in fixed point with `decimals` decimals appended to `text`, '.'
// whatever the locale, without printf's cost: for the result files' millions
// of numbers. Scientific, six decimals, where fixed point does not fit.
void AppendFixed(std::string& text, double value, int decimals);
// Printed text and a line end, written to `out`: a line of the listing.
void PrintLine(std::ostream& out, const char* format, ...) TORLEK_PRINTF_STYLE(2, 3);

}  // namespace torlek::solver
