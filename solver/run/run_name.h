#pragma once
// The name a run gives itself in the listing's heading, file.vtu and
// file.svg, so that each says which run it came from.

#include <ctime>
#include <functional>
#include <string>
#include <vector>

#include "platform/utf8_text.h"

namespace torlek::solver {

struct RunName {
    std::string started;              // local time, "2026-12-25 01:02:03"; empty where not given
    std::vector<std::string> values;  // the script's lines that give the plate's values, as the listing shows them

    // "started 2026-12-25 01:02:03; et,1,182; mp,ex,1,2e11; ...": the listing's and file.vtu's text.
    std::string Text() const;
};

// The name of a run of `scriptBytes` started at `started`: the time and the
// lines of the commands that give the values (element type, material,
// rectangle, element size, load), their bytes as the script holds them.
RunName NameOfRun(const std::string& scriptBytes, std::time_t started);

// Bytes of the system's code page as UTF-8 text.
using ToUtf8 = std::function<std::string(const std::string& bytes)>;

// `bytes` as UTF-8: as they are where they are UTF-8 (a script an editor
// saved so); otherwise through `toUtf8`, and where that is empty, or gives
// what is not UTF-8, through ValidUtf8.
std::string Utf8Text(const std::string& bytes, const ToUtf8& toUtf8);

// The name with each of its texts through Utf8Text: the name that the
// result files, which are UTF-8, carry.
RunName Utf8Name(const RunName& name, const ToUtf8& toUtf8);

}  // namespace torlek::solver
