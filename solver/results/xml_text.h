#pragma once
// Text made safe to stand in an XML file: valid UTF-8 and escaped, so that a
// name holding any bytes (a script's GBK, a stray control byte) still leaves
// the file well-formed.

#include <string>
#include <string_view>

#include "platform/utf8_text.h"

namespace torlek::solver {

// `text` as XML character data or an attribute value: ValidUtf8, then &, <,
// >, " and ' as entities, and the characters XML 1.0 cannot hold (control
// characters other than tab, line feed and carriage return; U+FFFE, U+FFFF)
// as U+FFFD.
std::string XmlEscaped(std::string_view text);

}  // namespace torlek::solver
