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

}  // namespace torlek::solver
