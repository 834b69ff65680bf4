#include "platform/utf8_text.h"

namespace torlek::solver {
Utf8Sequence Utf8SequenceAt(std::string_view bytes, std::size_t at) {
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
    Utf8Sequence sequence{1, false, static_cast<std::uint32_t>(lead & (0xFF >> (length + 1)))};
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

bool IsUtf8(std::string_view bytes) {
    for (std::size_t at = 0; at < bytes.size();) {
        const Utf8Sequence sequence = Utf8SequenceAt(bytes, at);
        if (!sequence.wellFormed) return false;
        at += sequence.length;
    }
    return true;
}

std::string ValidUtf8(std::string_view bytes) {
    std::string text;
    text.reserve(bytes.size());
    for (std::size_t at = 0; at < bytes.size();) {
        const Utf8Sequence sequence = Utf8SequenceAt(bytes, at);
        if (sequence.wellFormed)
            text.append(bytes.substr(at, sequence.length));
        else
            text += ReplacementCharacterUtf8;
        at += sequence.length;
    }
    return text;
}

}  // namespace torlek::solver
