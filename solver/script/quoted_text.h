#pragma once
// Script text as the messages quote it: a line or a field of any length, cut
// to a readable length with its full length given, so that one long line
// does not make a message as long.

#include <cstddef>
#include <string>

namespace torlek::solver {

// Texts up to this many bytes are quoted whole, longer ones by about as
// many of their first bytes.
constexpr std::size_t QuotedTextBytes = 60;

// The text, or its first bytes and "...". The cut falls after an ASCII byte
// or an even number of bytes past the last one, so that a double-byte
// character of the system code page (whose lead byte is never ASCII) is
// kept whole.
std::string CutText(const std::string& text);

// The cut text and, where it is cut, its length: "blc5,0,0,1,1000..."
// (200,012 characters), in bytes where the text is not ASCII.
std::string ExcerptText(const std::string& text);
// The same in quotation marks: "\"blc5,0,0,1,1000...\" (200,012 characters)".
std::string QuotedText(const std::string& text);

}  // namespace torlek::solver
