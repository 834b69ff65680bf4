#include "results/xml_text.h"

#include <cstdint>

#include "platform/utf8_text.h"

namespace torlek::solver {

std::string XmlEscaped(std::string_view raw) {
    const std::string text = ValidUtf8(raw);
    std::string escaped;
    escaped.reserve(text.size());
    for (std::size_t at = 0; at < text.size();) {
        const Utf8Sequence sequence = Utf8SequenceAt(text, at);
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
                    escaped += ReplacementCharacterUtf8;
            }
        }
        at += sequence.length;
    }
    return escaped;
}

}  // namespace torlek::solver
