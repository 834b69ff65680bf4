#pragma once
// The results window's texts, in Chinese and in the user's terms: the
// title, the model and the listing's figures after a good run, the script
// line and its cause after a failed one. No Win32 here, so the texts build
// and are tested natively as well.

#include <functional>
#include <string>
#include <vector>

#include "run/solver_run.h"

namespace torlek::standin {

// How good the energy error SEPC says the mesh is. Below FineMeshPercent
// the averaged stresses differ little from the elements' own, as a mesh
// fine enough for stresses gives; up to CoarseMeshPercent the displacements
// are good but the stresses where they vary most are rough; beyond it the
// mesh is too coarse for the stresses.
constexpr double FineMeshPercent = 5;
constexpr double CoarseMeshPercent = 15;

// "TORLEK 结果：成功，用时 3.2 秒", "TORLEK 结果：失败".
std::wstring ResultsTitle(bool succeeded, const std::wstring& seconds);

// The paths the texts give.
struct RunFiles {
    std::wstring folder;
    std::wstring listing;
    std::vector<std::wstring> results;  // the result files the run wrote
};

// What became of an earlier run's result files, one line each; empty where
// nothing became of any.
std::wstring EarlierResultsText(const std::vector<solver::stage::EarlierSetAside>& earlier);

// A good run: the model, the figures, a check by hand where the load case
// allows one, and the files. `summary` null: the script solved nothing.
std::wstring SuccessText(const solver::RunSummary* summary, const std::wstring& seconds, const RunFiles& files,
                         const std::vector<solver::stage::EarlierSetAside>& earlier);

// The script's text, held in the system code page's bytes, as UTF-16.
using ScriptToWide = std::function<std::wstring(const std::string& bytes)>;

// A failed run: the script line, the cause in Chinese and the TORLEK field
// behind it where the script is TORLEK's own, the listing's cause beside it,
// what to do, and what became of the earlier results.
std::wstring FailureText(const solver::stage::Failed& failure, const ScriptToWide& fromScript,
                         const std::wstring& seconds, const RunFiles& files,
                         const std::vector<solver::stage::EarlierSetAside>& earlier);

// A run that could not run at all: `what` says why and what to do.
std::wstring NotRunText(const std::wstring& what, const RunFiles& files);

}  // namespace torlek::standin
