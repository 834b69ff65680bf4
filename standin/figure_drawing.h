#pragma once
// The picture of a solved plate (results/figure.h's Figure) drawn with GDI,
// scaled to fit an area of a device context: the same primitives, in the
// same order, as file.svg is written from.

#include <windows.h>

#include "results/figure.h"

namespace torlek::standin {

// Draws `figure` centred in `area` at the largest scale that fits it; texts
// in the face `fontFace`.
void DrawFigure(HDC dc, const solver::Figure& figure, const RECT& area, const wchar_t* fontFace);

}  // namespace torlek::standin
