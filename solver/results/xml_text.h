#pragma once
// Text made safe to stand in an XML file: valid UTF-8 and escaped, so that a
// name holding any bytes (a script's GBK, a stray control byte) still leaves
// the file well-formed.

#include <string>
#include <string_view>

namespace torlek::solver {

// `bytes` with every sequence that is not well-formed UTF-8 (a stray byte, a
// truncated or overlong sequence, a surrogate, a code point past U+10FFFF)
// replaced by U+FFFD, one replacement per maximal ill-formed part.
std::string ValidUtf8(std::string_view bytes);

// `text` as XML character data or an attribute value: ValidUtf8, then &, <,
// >, " and ' as entities, and the characters XML 1.0 cannot hold (control
// characters other than tab, line feed and carriage return; U+FFFE, U+FFFF)
// as U+FFFD.
std::string XmlEscaped(std::string_view text);

}  // namespace torlek::solver
