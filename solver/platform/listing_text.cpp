#include "platform/listing_text.h"

#include <charconv>
#include <vector>

namespace torlek::solver {

std::string VPrinted(const char* format, std::va_list arguments) {
    std::va_list copy;
    va_copy(copy, arguments);
    const int length = std::vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    std::vector<char> text(static_cast<std::size_t>(length > 0 ? length : 0) + 1);
    std::vsnprintf(text.data(), text.size(), format, arguments);
    return text.data();
}

std::string Printed(const char* format, ...) {
    std::va_list arguments;
    va_start(arguments, format);
    std::string text = VPrinted(format, arguments);
    va_end(arguments);
    return text;
}

void PrintLine(std::ostream& out, const char* format, ...) {
    std::va_list arguments;
    va_start(arguments, format);
    out << VPrinted(format, arguments) << '\n';
    va_end(arguments);
}

void AppendFixed(std::string& text, double value, int decimals) {
    char digits[400];
    const auto result = std::to_chars(digits, digits + sizeof digits, value, std::chars_format::fixed, decimals);
    if (result.ec != std::errc()) {
        const auto fallback = std::to_chars(digits, digits + sizeof digits, value, std::chars_format::scientific, 6);
        text.append(digits, fallback.ptr);
        return;
    }
    text.append(digits, result.ptr);
}

}  // namespace torlek::solver
