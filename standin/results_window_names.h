#pragma once
// What the stand-in's results windows are known by, to the stand-in's runs
// and to the tests: their window class, and the two window properties that
// hold the halves of their work folder's key.

namespace torlek::standin {

inline constexpr const wchar_t* ResultsWindowClass = L"TORLEK.StandinResults";
inline constexpr const wchar_t* FolderKeyLowProperty = L"TORLEK.FolderKeyLow";
inline constexpr const wchar_t* FolderKeyHighProperty = L"TORLEK.FolderKeyHigh";

// For tests only: where this environment variable names a file, the
// window's buttons append what they would open to it ("open TARGET", UTF-8
// lines) instead of opening it.
inline constexpr const wchar_t* OpenLogVariable = L"TORLEK_STANDIN_OPEN_LOG";

// The control ids of the window's buttons; 关闭 is IDCANCEL, so Esc closes.
inline constexpr int OpenFolderId = 101;
inline constexpr int OpenPictureId = 102;
inline constexpr int OpenListingId = 103;
inline constexpr int TextId = 104;

}  // namespace torlek::standin
