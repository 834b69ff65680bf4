#include "run/run_name.h"

#include <cctype>
#include <sstream>

#include "script/plate_script.h"

namespace torlek::solver {
namespace {

constexpr const char* ReplacementCharacter = "\xEF\xBF\xBD";  // U+FFFD

// The length of the UTF-8 sequence at `at`, or 0 where its first bytes are
// no sequence; `part` is then how many bytes (at least one) form the
// maximal part of one, which a replacement character stands for.
std::size_t SequenceAt(const std::string& bytes, std::size_t at, std::size_t& part) {
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(bytes[k]); };
    const unsigned char lead = byte(at);
    part = 1;
    if (lead < 0x80) return 1;
    std::size_t length = 0;
    unsigned char low = 0x80, high = 0xBF;  // the second byte's range
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        if (lead == 0xE0) low = 0xA0;   // no overlong form
        if (lead == 0xED) high = 0x9F;  // no surrogate
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0) low = 0x90;   // no overlong form
        if (lead == 0xF4) high = 0x8F;  // nothing past U+10FFFF
    } else {
        return 0;
    }
    for (std::size_t k = 1; k < length; ++k) {
        if (at + k >= bytes.size()) return 0;
        const unsigned char next = byte(at + k);
        if (k == 1 ? next < low || next > high : next < 0x80 || next > 0xBF) return 0;
        part = k + 1;
    }
    return length;
}

}  // namespace

std::string RunName::Text() const {
    std::string text = started.empty() ? std::string() : "started " + started;
    for (const std::string& value : values) text += (text.empty() ? "" : "; ") + value;
    return text;
}

RunName NameOfRun(const std::string& scriptBytes, std::time_t started) {
    RunName name;
    char when[32] = "";
    if (const std::tm* local = std::localtime(&started)) std::strftime(when, sizeof when, "%Y-%m-%d %H:%M:%S", local);
    name.started = when;
    std::istringstream script(scriptBytes);
    for (const ScriptCommand& command : SplitScript(script)) {
        const std::string& first = command.fields[0];
        if (first == "et" || first == "mp" || first == "blc5" || first == "lesize" || first == "sfl")
            name.values.push_back(ShownText(command.text));
    }
    return name;
}

bool IsUtf8(const std::string& bytes) {
    for (std::size_t at = 0, part = 0; at < bytes.size();) {
        const std::size_t length = SequenceAt(bytes, at, part);
        if (length == 0) return false;
        at += length;
    }
    return true;
}

std::string ValidUtf8(const std::string& bytes) {
    std::string text;
    text.reserve(bytes.size());
    for (std::size_t at = 0, part = 0; at < bytes.size();) {
        const std::size_t length = SequenceAt(bytes, at, part);
        if (length == 0) {
            text += ReplacementCharacter;
            at += part;
        } else {
            text.append(bytes, at, length);
            at += length;
        }
    }
    return text;
}

std::string Utf8Text(const std::string& bytes, const ToUtf8& toUtf8) {
    if (IsUtf8(bytes)) return bytes;
    return ValidUtf8(toUtf8 ? toUtf8(bytes) : bytes);
}

RunName Utf8Name(const RunName& name, const ToUtf8& toUtf8) {
    RunName utf8{Utf8Text(name.started, toUtf8), {}};
    for (const std::string& value : name.values) utf8.values.push_back(Utf8Text(value, toUtf8));
    return utf8;
}

}  // namespace torlek::solver
