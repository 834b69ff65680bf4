#include "script/quoted_text.h"

#include <algorithm>

namespace torlek::solver {
namespace {

constexpr const char* CutMark = "...";

bool Ascii(char c) { return static_cast<unsigned char>(c) < 0x80; }

// 400065 as "400,065".
std::string Grouped(std::size_t count) {
    std::string digits = std::to_string(count);
    for (std::size_t at = digits.size(); at > 3; at -= 3) digits.insert(at - 3, ",");
    return digits;
}

// The length given after a cut text; empty where the text is whole.
std::string LengthOf(const std::string& text) {
    if (text.size() <= QuotedTextBytes) return "";
    const bool ascii = std::all_of(text.begin(), text.end(), Ascii);
    return " (" + Grouped(text.size()) + (ascii ? " characters)" : " bytes)");
}

}  // namespace

std::string CutText(const std::string& text) {
    if (text.size() <= QuotedTextBytes) return text;
    std::size_t ascii = QuotedTextBytes;
    while (ascii > 0 && !Ascii(text[ascii - 1])) --ascii;
    const std::size_t keep = ascii + (QuotedTextBytes - ascii) / 2 * 2;
    return text.substr(0, keep) + CutMark;
}

std::string ExcerptText(const std::string& text) { return CutText(text) + LengthOf(text); }

std::string QuotedText(const std::string& text) { return "\"" + CutText(text) + "\"" + LengthOf(text); }

}  // namespace torlek::solver
