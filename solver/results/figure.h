#pragma once
// The picture of a solved plate as plain primitives in pixels (x right, y
// down), built once from the results so that every writer (file.svg, a
// results window's GDI) draws the same figure by walking them in the order
// they stand here: cells, lines, circles, arrows, the colour bar, texts.

#include <cstdint>
#include <string>
#include <vector>

#include "mesh/uniform_grid.h"
#include "results/plate_conditions.h"
#include "results/result_set.h"

namespace torlek::solver {

struct Colour {
    std::uint8_t r = 0, g = 0, b = 0;
    bool operator==(const Colour& other) const { return r == other.r && g == other.g && b == other.b; }
    bool operator!=(const Colour& other) const { return !(*this == other); }
};

struct Pixel {
    double x = 0, y = 0;
};

// What a primitive shows, for a writer's styling and a reader's search.
enum class FigurePart {
    Cell,
    Outline,    // the undeformed plate, dashed
    Fixed,      // an edge holding UX and UY: hatching
    Roller,     // an edge holding one of them: circles
    Load,       // a pressure's arrows
    Largest,    // the largest nodal von Mises stress
    ScaleBar,   // a round length
    ColourBar,  // its ticks, heading and the clipped top's label
    BarLabel,   // a value on the colour bar (MPa)
    Legend,     // the legend's samples and texts
    Title,
    Caption,
    RunName,
};
// "cell", "undeformed", "restraint-fixed", ...: SVG class names.
const char* PartName(FigurePart part);

struct FilledPolygon {
    Colour fill;
    std::vector<Pixel> points;
};

struct Polyline {
    FigurePart part;
    Colour colour;
    double width = 1;
    bool dashed = false;
    bool closed = false;
    std::vector<Pixel> points;
};

struct Circle {
    FigurePart part;
    Pixel centre;
    double radius = 0;
    Colour stroke;
    double width = 1;
    bool filled = false;
    Colour fill;
};

// A shaft from tail to head and a filled head at `head`.
struct Arrow {
    FigurePart part;
    Pixel tail, head;
    Colour colour;
    double width = 1;
    double headLength = 0;
    double headWidth = 0;
};

enum class TextAnchor { Start, Middle, End };

struct FigureText {
    FigurePart part;
    Pixel at;  // the baseline's anchor point
    double size = 12;
    TextAnchor anchor = TextAnchor::Start;
    Colour colour;
    std::string text;   // valid UTF-8
    bool halo = false;  // over a white outline, to read over the cells
};

struct ColourStop {
    double offset = 0;  // 0 at the bar's bottom, 1 at its top
    Colour colour;
};

// The stress scale: a bar filled from its stops, and where the range is
// clipped, a box above it in the clipped top's colour.
struct ColourBar {
    bool shown = false;
    double left = 0, top = 0, width = 0, height = 0;
    double low = 0, high = 0;       // Pa at the bottom and the top
    std::vector<ColourStop> stops;  // one stop: the bar is that colour
    std::vector<double> labelsMpa;  // the values of the BarLabel texts, bottom up
    bool clipped = false;           // values above `high` are drawn in clippedColour
    double percentile = 0;          // where clipped: the share of nodal values at or below `high`
    double largest = 0;             // Pa: the largest nodal value
    Colour clippedColour;
    double clippedTop = 0, clippedHeight = 0;  // the box above the bar, as wide as the bar
};

struct Figure {
    double width = 0, height = 0;
    Colour background;
    std::vector<FilledPolygon> cells;
    // Cells without edges are meant to meet seamlessly: a writer that
    // anti-aliases strokes each in its own fill.
    bool cellEdges = false;
    Colour cellEdgeColour;
    double cellEdgeWidth = 0;
    std::vector<Polyline> lines;
    std::vector<Circle> circles;
    std::vector<Arrow> arrows;
    ColourBar colourBar;
    std::vector<FigureText> texts;
};

// What the picture says beyond the results.
struct PictureFacts {
    std::string elementName;  // "PLANE182"; empty leaves it out of the title
    std::string runName;      // any bytes; shown as valid UTF-8, wrapped under the picture
    PlateConditions conditions;
};

// The deformed mesh of the grid, magnified so that the largest displacement
// is a tenth of the model's larger side, cells filled by their centres' von
// Mises stress; the undeformed outline dashed; the restraints, the loads, a
// length scale and a legend; the colour bar over the nodal values' range
// (the listing's), clipped at their 99.5th percentile where the largest is
// an outlier (ClippedRange in figure.cpp), the largest marked. A grid too
// large to draw cell by cell is drawn in blocks of elements, each coloured by
// the largest stress it holds. Built on every core. Throws
// std::runtime_error if the results are inconsistent or the grid does not
// match the mesh.
Figure BuildFigure(const ResultSet& results, const UniformGrid& grid, const PictureFacts& facts);

// "PLANE182，10 × 10 个单元，上边拉应力 10 MPa": the element, the grid and
// the pressures as given, a negative one a pull.
std::string FigureTitle(const UniformGrid& grid, const PictureFacts& facts);

}  // namespace torlek::solver
