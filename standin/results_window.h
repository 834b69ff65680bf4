#pragma once
// The stand-in's results window: at the end of a run whose console is its
// own, the run's outcome in Chinese, the picture, and buttons that open the
// work folder, the picture and the listing. One window per work folder: a
// newer run closes an older one's.

#include <windows.h>

#include <memory>
#include <string>

#include "run/run_summary.h"

namespace torlek::standin {

// The window closes by itself after this long, so that no stand-in lingers.
constexpr UINT AutoCloseMs = 30 * 60 * 1000;

struct ResultsContent {
    std::wstring title;
    std::wstring text;
    std::wstring folder;
    std::wstring listing;
    std::wstring picture;                               // file.svg's path; empty: none to open
    std::shared_ptr<const solver::RunSummary> summary;  // its picture is drawn; null: none
};

// Posts WM_CLOSE to every results window of `folder`'s runs.
void CloseResultsWindows(const std::wstring& folder);

// Shows the window in the mode the stand-in was started with, flashes its
// taskbar button, and returns when it is closed (by the user, by a newer
// run in the folder, or after AutoCloseMs). Throws std::runtime_error where
// the window cannot be made.
void ShowResultsWindow(const ResultsContent& content);

}  // namespace torlek::standin
