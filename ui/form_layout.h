#pragma once
// What Form1 holds and where: the twenty controls in tab-index order, with
// their geometry in twips (1440 to the inch) from the client area's top left.
// No Win32 here; the window converts twips to pixels at its own DPI.

#include <array>

#include "model_parameters.h"

namespace torlek {

inline constexpr const wchar_t* FormCaption = L"TORLEK";
inline constexpr int FormClientWidthTwips = 6000;
inline constexpr int FormClientHeightTwips = 3855;
inline constexpr int TwipsPerInch = 1440;

inline constexpr const wchar_t* BuildButtonCaption = L"建模";
inline constexpr const wchar_t* ExitButtonCaption = L"退出";

// Control identifiers: the buttons, then LabelN and TextN by their ordinal.
inline constexpr int Command1Id = 101;
inline constexpr int Command2Id = 102;
constexpr int LabelId(int ordinal) { return 200 + ordinal; }
constexpr int TextId(int ordinal) { return 300 + ordinal; }

enum class ControlKind { PushButton, Label, TextBox };

struct ControlPlacement {
    ControlKind kind;
    int ordinal;  // 1 or 2 for the buttons, 1..9 for labels and boxes
    int left, top, width, height;
};

// Creating the controls in this order gives the focus order Command1,
// Command2, Text1 .. Text9 (labels take no focus).
inline constexpr std::array<ControlPlacement, 20> FormControls = {{
    {ControlKind::PushButton, 1, 1455, 2895, 800, 400}, {ControlKind::PushButton, 2, 3825, 2895, 800, 400},
    {ControlKind::Label, 1, 705, 300, 1440, 300},       {ControlKind::Label, 2, 705, 800, 1215, 345},
    {ControlKind::Label, 3, 700, 1300, 1215, 315},      {ControlKind::TextBox, 1, 2000, 300, 800, 300},
    {ControlKind::TextBox, 2, 2000, 800, 800, 300},     {ControlKind::TextBox, 3, 2000, 1300, 800, 300},
    {ControlKind::Label, 4, 705, 1815, 1215, 360},      {ControlKind::Label, 5, 705, 2295, 1215, 240},
    {ControlKind::TextBox, 4, 2000, 1800, 800, 300},    {ControlKind::TextBox, 5, 2000, 2300, 800, 300},
    {ControlKind::Label, 6, 3240, 300, 1215, 270},      {ControlKind::TextBox, 6, 4530, 300, 800, 300},
    {ControlKind::Label, 7, 3240, 795, 1695, 495},      {ControlKind::TextBox, 7, 4530, 800, 800, 300},
    {ControlKind::Label, 8, 3240, 1300, 1215, 495},     {ControlKind::Label, 9, 3240, 1850, 1215, 495},
    {ControlKind::TextBox, 8, 4530, 1300, 800, 300},    {ControlKind::TextBox, 9, 4530, 1850, 800, 300},
}};

constexpr int ControlId(const ControlPlacement& control) {
    switch (control.kind) {
        case ControlKind::PushButton:
            return control.ordinal == 1 ? Command1Id : Command2Id;
        case ControlKind::Label:
            return LabelId(control.ordinal);
        case ControlKind::TextBox:
            return TextId(control.ordinal);
    }
    return 0;
}

// The caption of a button or label, the default text of a box: LabelN and
// TextN belong to the Nth parameter field.
inline const wchar_t* ControlText(const ControlPlacement& control) {
    switch (control.kind) {
        case ControlKind::PushButton:
            return control.ordinal == 1 ? BuildButtonCaption : ExitButtonCaption;
        case ControlKind::Label:
            return ParameterFields[control.ordinal - 1].caption;
        case ControlKind::TextBox:
            return ParameterFields[control.ordinal - 1].defaultText;
    }
    return L"";
}

}  // namespace torlek
