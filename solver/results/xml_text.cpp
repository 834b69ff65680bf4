#include "results/xml_text.h"

#include <cstdint>

namespace torlek::solver {
namespace {

constexpr const char* Replacement = "\xEF\xBF\xBD";  // U+FFFD

// The UTF-8 sequence at `at` by Unicode's table 3-7: `length` bytes, of the
// value `codePoint` where `wellFormed`; otherwise the maximal ill-formed
// part (a lead byte and the continuation bytes that could still follow it),
// so that one replacement stands for one broken character.
struct Sequence {
    std::size_t length = 1;
    bool wellFormed = false;
    std::uint32_t codePoint = 0;
};

Sequence SequenceAt(std::string_view bytes, std::size_t at) {
    const unsigned char lead = static_cast<unsigned char>(bytes[at]);
    if (lead < 0x80) return {1, true, lead};
    std::size_t length = 0;
    unsigned char low = 0x80, high = 0xBF;  // the second byte's range
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        if (lead == 0xE0) low = 0xA0;   // no overlongs
        if (lead == 0xED) high = 0x9F;  // no surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0) low = 0x90;   // no overlongs
        if (lead == 0xF4) high = 0x8F;  // nothing past U+10FFFF
    } else {
        return {};
    }
    Sequence sequence{1, false, static_cast<std::uint32_t>(lead & (0xFF >> (length + 1)))};
    for (std::size_t k = 1; k < length; ++k) {
        if (at + k >= bytes.size()) return sequence;
        const unsigned char next = static_cast<unsigned char>(bytes[at + k]);
        if (next < (k == 1 ? low : 0x80) || next > (k == 1 ? high : 0xBF)) return sequence;
        sequence.codePoint = (sequence.codePoint << 6) | (next & 0x3F);
        ++sequence.length;
    }
    sequence.wellFormed = true;
    return sequence;
}

}  // namespace

std::string ValidUtf8(std::string_view bytes) {
    std::string text;
    text.reserve(bytes.size());
    for (std::size_t at = 0; at < bytes.size();) {
        const Sequence sequence = SequenceAt(bytes, at);
        if (sequence.wellFormed)
            text.append(bytes.substr(at, sequence.length));
        else
            text += Replacement;
        at += sequence.length;
    }
    return text;
}

std::string XmlEscaped(std::string_view raw) {
    const std::string text = ValidUtf8(raw);
    std::string escaped;
    escaped.reserve(text.size());
    for (std::size_t at = 0; at < text.size();) {
        const Sequence sequence = SequenceAt(text, at);
        const std::uint32_t codePoint = sequence.codePoint;
        switch (codePoint) {
            case '&':
                escaped += "&amp;";
                break;
            case '<':
                escaped += "&lt;";
                break;
            case '>':
                escaped += "&gt;";
                break;
            case '"':
                escaped += "&quot;";
                break;
            case '\'':
                escaped += "&apos;";
                break;
            default: {
                const bool allowed =
                    (codePoint >= 0x20 || codePoint == '\t' || codePoint == '\n' || codePoint == '\r') &&
                    codePoint != 0xFFFE && codePoint != 0xFFFF;
                if (allowed)
                    escaped.append(text, at, sequence.length);
                else
                    escaped += Replacement;
            }
        }
        at += sequence.length;
    }
    return escaped;
}

}  // namespace torlek::solver
