#include "run/run_name.h"

#include <cctype>
#include <sstream>

#include "script/plate_script.h"

namespace torlek::solver {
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
