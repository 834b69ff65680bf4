#include "platform/listing_text.h"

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

}  // namespace torlek::solver
