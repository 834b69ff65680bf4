// Any bytes as a script: the reader splits them into commands and carries
// each out against the model, as the stand-in does, with the mesh, solve and
// save steps left out. A command may be refused (ScriptError); nothing else
// may happen: no crash, no undefined behaviour, no other exception.

#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string>

#include "script/plate_script.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace torlek::solver;
    std::istringstream script(std::string(reinterpret_cast<const char*>(data), size));
    PlateModel model;
    const ScriptActions actions{[](const PlateModel& meshed) { (void)meshed.MeshGrid(); }, [](const PlateModel&) {},
                                [](const PlateModel&) {}, [](const std::string&) {}};
    for (const ScriptCommand& command : SplitScript(script)) {
        try {
            ExecuteCommand(command, model, actions);
        } catch (const ScriptError& error) {
            if (error.line != command.line) __builtin_trap();  // the error names another line
            if (std::string(error.what()).empty()) __builtin_trap();
        }
    }
    return 0;
}
