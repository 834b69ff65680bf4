#include "figure_drawing.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "code_page.h"

namespace torlek::standin {
namespace {

using solver::Colour;
using solver::Pixel;

// The outline's dashes and gaps, in the figure's pixels (file.svg's).
constexpr double DashLength = 6;
constexpr double GapLength = 4;
// The halo round a text over the cells, in the figure's pixels.
constexpr double HaloWidth = 1.5;

COLORREF Rgb(const Colour& c) { return RGB(c.r, c.g, c.b); }

// The figure's pixels mapped into the area.
class Mapping {
  public:
    Mapping(const solver::Figure& figure, const RECT& area) {
        const double width = area.right - area.left, height = area.bottom - area.top;
        scale_ = figure.width > 0 && figure.height > 0 ? std::min(width / figure.width, height / figure.height) : 1;
        left_ = area.left + (width - figure.width * scale_) / 2;
        top_ = area.top + (height - figure.height * scale_) / 2;
    }
    POINT operator()(const Pixel& p) const {
        return {static_cast<LONG>(std::lround(left_ + p.x * scale_)),
                static_cast<LONG>(std::lround(top_ + p.y * scale_))};
    }
    int Length(double figurePixels) const { return std::max(1, static_cast<int>(std::lround(figurePixels * scale_))); }
    double scale() const { return scale_; }

  private:
    double scale_ = 1, left_ = 0, top_ = 0;
};

// A GDI object selected into a device context while it lives, then deleted.
class Selected {
  public:
    Selected(HDC dc, HGDIOBJ object) : dc_(dc), object_(object), old_(SelectObject(dc, object)) {}
    ~Selected() {
        SelectObject(dc_, old_);
        DeleteObject(object_);
    }
    Selected(const Selected&) = delete;
    Selected& operator=(const Selected&) = delete;

  private:
    HDC dc_;
    HGDIOBJ object_, old_;
};

HPEN Pen(const Colour& colour, int width, bool dashed, int dash, int gap) {
    LOGBRUSH brush = {BS_SOLID, Rgb(colour), 0};
    const DWORD style[] = {static_cast<DWORD>(dash), static_cast<DWORD>(gap)};
    return ExtCreatePen(PS_GEOMETRIC | (dashed ? PS_USERSTYLE : PS_SOLID) | PS_ENDCAP_FLAT | PS_JOIN_ROUND, width,
                        &brush, dashed ? 2 : 0, dashed ? style : nullptr);
}

std::vector<POINT> Points(const std::vector<Pixel>& pixels, const Mapping& map) {
    std::vector<POINT> points;
    points.reserve(pixels.size() + 1);
    for (const Pixel& p : pixels) points.push_back(map(p));
    return points;
}

void DrawCells(HDC dc, const solver::Figure& figure, const Mapping& map) {
    const HGDIOBJ oldBrush = SelectObject(dc, GetStockObject(DC_BRUSH));
    // Cells without edges meet seamlessly: each outlined in its own fill.
    const HPEN edgePen =
        figure.cellEdges ? Pen(figure.cellEdgeColour, map.Length(figure.cellEdgeWidth), false, 0, 0) : nullptr;
    const HGDIOBJ oldPen = SelectObject(dc, edgePen ? static_cast<HGDIOBJ>(edgePen) : GetStockObject(DC_PEN));
    for (const solver::FilledPolygon& cell : figure.cells) {
        SetDCBrushColor(dc, Rgb(cell.fill));
        if (!edgePen) SetDCPenColor(dc, Rgb(cell.fill));
        const std::vector<POINT> points = Points(cell.points, map);
        Polygon(dc, points.data(), static_cast<int>(points.size()));
    }
    SelectObject(dc, oldPen);
    SelectObject(dc, oldBrush);
    if (edgePen) DeleteObject(edgePen);
}

void DrawLines(HDC dc, const solver::Figure& figure, const Mapping& map) {
    for (const solver::Polyline& line : figure.lines) {
        const Selected pen(
            dc, Pen(line.colour, map.Length(line.width), line.dashed, map.Length(DashLength), map.Length(GapLength)));
        std::vector<POINT> points = Points(line.points, map);
        if (line.closed && !points.empty()) points.push_back(points.front());
        Polyline(dc, points.data(), static_cast<int>(points.size()));
    }
}

void DrawCircles(HDC dc, const solver::Figure& figure, const Mapping& map) {
    for (const solver::Circle& circle : figure.circles) {
        const Selected pen(dc, Pen(circle.stroke, map.Length(circle.width), false, 0, 0));
        const HGDIOBJ oldBrush = SelectObject(dc, GetStockObject(circle.filled ? DC_BRUSH : NULL_BRUSH));
        if (circle.filled) SetDCBrushColor(dc, Rgb(circle.fill));
        const POINT centre = map(circle.centre);
        const int r = map.Length(circle.radius);
        Ellipse(dc, centre.x - r, centre.y - r, centre.x + r + 1, centre.y + r + 1);
        SelectObject(dc, oldBrush);
    }
}

void DrawArrows(HDC dc, const solver::Figure& figure, const Mapping& map) {
    for (const solver::Arrow& arrow : figure.arrows) {
        const double dx = arrow.head.x - arrow.tail.x, dy = arrow.head.y - arrow.tail.y;
        const double length = std::hypot(dx, dy);
        if (length <= 0) continue;
        const double ux = dx / length, uy = dy / length;
        const Pixel base{arrow.head.x - ux * arrow.headLength, arrow.head.y - uy * arrow.headLength};
        const double half = arrow.headWidth / 2;
        {
            const Selected pen(dc, Pen(arrow.colour, map.Length(arrow.width), false, 0, 0));
            const POINT shaft[] = {map(arrow.tail), map(base)};
            Polyline(dc, shaft, 2);
        }
        const Selected pen(dc, Pen(arrow.colour, 1, false, 0, 0));
        const HGDIOBJ oldBrush = SelectObject(dc, GetStockObject(DC_BRUSH));
        SetDCBrushColor(dc, Rgb(arrow.colour));
        const POINT head[] = {map(arrow.head), map({base.x - uy * half, base.y + ux * half}),
                              map({base.x + uy * half, base.y - ux * half})};
        Polygon(dc, head, 3);
        SelectObject(dc, oldBrush);
    }
}

Colour Between(const std::vector<solver::ColourStop>& stops, double offset) {
    if (offset <= stops.front().offset) return stops.front().colour;
    for (std::size_t s = 1; s < stops.size(); ++s) {
        if (offset > stops[s].offset) continue;
        const solver::ColourStop &a = stops[s - 1], &b = stops[s];
        const double t = b.offset > a.offset ? (offset - a.offset) / (b.offset - a.offset) : 1;
        const auto mix = [t](std::uint8_t p, std::uint8_t q) {
            return static_cast<std::uint8_t>(std::lround(p + (q - p) * t));
        };
        return {mix(a.colour.r, b.colour.r), mix(a.colour.g, b.colour.g), mix(a.colour.b, b.colour.b)};
    }
    return stops.back().colour;
}

void FillBox(HDC dc, const RECT& box, const Colour& colour) {
    SetDCBrushColor(dc, Rgb(colour));
    FillRect(dc, &box, static_cast<HBRUSH>(GetStockObject(DC_BRUSH)));
}

// The bar filled row by row from its stops, the clipped top's box above it.
void DrawColourBar(HDC dc, const solver::ColourBar& bar, const Mapping& map) {
    if (!bar.shown || bar.stops.empty()) return;
    const POINT topLeft = map({bar.left, bar.top}), bottomRight = map({bar.left + bar.width, bar.top + bar.height});
    const int rows = std::max(1L, bottomRight.y - topLeft.y);
    for (int row = 0; row < rows; ++row) {
        const double offset = 1 - (row + 0.5) / rows;  // 1 at the top
        FillBox(dc, {topLeft.x, topLeft.y + row, bottomRight.x, topLeft.y + row + 1}, Between(bar.stops, offset));
    }
    if (bar.clipped) {
        const POINT boxTop = map({bar.left, bar.clippedTop});
        const POINT boxBottom = map({bar.left + bar.width, bar.clippedTop + bar.clippedHeight});
        FillBox(dc, {boxTop.x, boxTop.y, boxBottom.x, boxBottom.y}, bar.clippedColour);
    }
}

void DrawTexts(HDC dc, const solver::Figure& figure, const Mapping& map, const wchar_t* fontFace) {
    SetBkMode(dc, TRANSPARENT);
    const int halo = std::max(1, static_cast<int>(std::lround(HaloWidth * map.scale())));
    for (const solver::FigureText& text : figure.texts) {
        LOGFONTW font = {};
        font.lfHeight = -std::max(1, static_cast<int>(std::lround(text.size * map.scale())));
        font.lfCharSet = DEFAULT_CHARSET;
        font.lfQuality = CLEARTYPE_QUALITY;
        lstrcpynW(font.lfFaceName, fontFace, LF_FACESIZE);
        const Selected selected(dc, CreateFontIndirectW(&font));
        SetTextAlign(dc, TA_BASELINE | (text.anchor == solver::TextAnchor::Start    ? TA_LEFT
                                        : text.anchor == solver::TextAnchor::Middle ? TA_CENTER
                                                                                    : TA_RIGHT));
        const std::wstring wide = FromUtf8(text.text);
        const POINT at = map(text.at);
        if (text.halo) {
            SetTextColor(dc, RGB(255, 255, 255));
            for (int dx = -halo; dx <= halo; dx += halo)
                for (int dy = -halo; dy <= halo; dy += halo)
                    if (dx || dy) TextOutW(dc, at.x + dx, at.y + dy, wide.data(), static_cast<int>(wide.size()));
        }
        SetTextColor(dc, Rgb(text.colour));
        TextOutW(dc, at.x, at.y, wide.data(), static_cast<int>(wide.size()));
    }
}

}  // namespace

void DrawFigure(HDC dc, const solver::Figure& figure, const RECT& area, const wchar_t* fontFace) {
    const Mapping map(figure, area);
    FillBox(dc, area, figure.background);
    DrawCells(dc, figure, map);
    DrawLines(dc, figure, map);
    DrawCircles(dc, figure, map);
    DrawArrows(dc, figure, map);
    DrawColourBar(dc, figure.colourBar, map);
    DrawTexts(dc, figure, map, fontFace);
}

}  // namespace torlek::standin
