// The picture read back: its cells, colours, outline, caption and bar.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <optional>
#include <cstring>
#include <locale>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "pulled_plate.h"
#include "result_file_models.h"
#include "results/svg_picture.h"
#include "results/xml_text.h"
#include "thread_count.h"

namespace torlek::solver {
namespace {

using namespace result_models;

// Every tag <name ...> in the text (std::regex overflows the stack on the
// long attribute values of a picture).
std::vector<std::string> Tags(const std::string& text, const std::string& name) {
    std::vector<std::string> tags;
    const std::string open = "<" + name + " ";
    for (std::size_t at = text.find(open); at != std::string::npos; at = text.find(open, at + 1))
        tags.push_back(text.substr(at, text.find('>', at) + 1 - at));
    return tags;
}

// The text of each element <name class="cls" ...>text</name>.
std::vector<std::string> ElementTexts(const std::string& text, const std::string& name, const std::string& cls) {
    std::vector<std::string> texts;
    const std::string open = "<" + name + " class=\"" + cls + "\"";
    for (std::size_t at = text.find(open); at != std::string::npos; at = text.find(open, at + 1)) {
        const std::size_t begin = text.find('>', at) + 1;
        texts.push_back(text.substr(begin, text.find('<', begin) - begin));
    }
    return texts;
}
// ---------------------------------------------------------------------------
// SVG

struct SvgPolygon {
    std::string fill;
    std::vector<Point> points;
    double MinX() const {
        return Extreme([](const Point& p) { return p.x; }, false);
    }
    double MaxX() const {
        return Extreme([](const Point& p) { return p.x; }, true);
    }
    double MinY() const {
        return Extreme([](const Point& p) { return p.y; }, false);
    }
    template <class Get>
    double Extreme(Get get, bool largest) const {
        double value = get(points.front());
        for (const Point& p : points) value = largest ? std::max(value, get(p)) : std::min(value, get(p));
        return value;
    }
};

std::vector<Point> ParsePoints(const std::string& text) {
    std::vector<Point> points;
    std::istringstream in(text);
    in.imbue(std::locale::classic());
    double x, y;
    char comma;
    while (in >> x >> comma >> y) points.push_back({x, y});
    return points;
}

struct SvgRead {
    std::string text;
    std::vector<SvgPolygon> polygons;
    std::vector<double> barLabels;
    std::vector<std::string> captions;
    std::vector<Point> outline;  // every point of the dashed path
};

SvgRead ReadSvg(const ResultSet& results, const UniformGrid& grid, const PictureFacts& facts = {}) {
    std::ostringstream out;
    WriteSvg(out, BuildFigure(results, grid, facts));
    SvgRead read;
    read.text = out.str();
    for (const std::string& tag : Tags(read.text, "polygon"))
        read.polygons.push_back({Attribute(tag, "fill"), ParsePoints(Attribute(tag, "points"))});
    for (const std::string& label : ElementTexts(read.text, "text", "colour-bar-label"))
        read.barLabels.push_back(std::stod(label));
    read.captions = ElementTexts(read.text, "text", "caption");
    for (const std::string& tag : Tags(read.text, "path")) {
        if (Attribute(tag, "class") != "undeformed" || Attribute(tag, "stroke-dasharray").empty()) continue;
        std::string d = Attribute(tag, "d");
        for (char& c : d)
            if (c == 'M' || c == 'L' || c == 'Z') c = ' ';
        read.outline = ParsePoints(d);
    }
    return read;
}

bool Contains(const std::vector<std::string>& lines, const std::string& text) {
    return std::any_of(lines.begin(), lines.end(), [&](const std::string& l) { return l.find(text) != l.npos; });
}

// Every node at `low`, but for the last `topShare` of them at `high`: a
// nodal range whose top is not an outlier.
void SetNodalRange(StressField& stresses, double low, double high, double topShare) {
    const std::size_t top = stresses.nodal.size() - static_cast<std::size_t>(topShare * stresses.nodal.size());
    for (std::size_t n = 0; n < stresses.nodal.size(); ++n) stresses.nodal[n] = {n < top ? low : high, 0, 0};
}

constexpr const char* ViridisLow = "#440154";
constexpr const char* ViridisHigh = "#fde725";

TEST(SvgPicture, SmallMeshesDrawOneColouredPolygonPerElement) {
    struct Case {
        const char* name;
        Mesh mesh;
        UniformGrid grid;
        std::size_t pointsPerPolygon;
    };
    const Case cases[] = {{"four-node 3x2", GridMesh(3, 2), UnitGrid(3, 2), 4},
                          {"eight-node", Quad8Mesh(), Quad8Grid, 8}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ModelResults model(c.mesh);
        // The nodal values, which set the colour bar, span the centre values.
        for (Stress& s : model.stresses.nodal) s = model.stresses.centroid.front();
        model.stresses.nodal.back() = model.stresses.centroid.back();
        PictureFacts facts;
        facts.runName = "plate <a & b>";
        const SvgRead svg = ReadSvg(model.Set(), c.grid, facts);
        ASSERT_EQ(svg.polygons.size(), model.mesh.ElementCount());
        for (const SvgPolygon& polygon : svg.polygons) EXPECT_EQ(polygon.points.size(), c.pointsPerPolygon);
        EXPECT_NE(svg.text.find("plate &lt;a &amp; b&gt;"), std::string::npos);
        EXPECT_NE(svg.text.find("von Mises 应力（MPa）"), std::string::npos);
        EXPECT_FALSE(svg.outline.empty());

        double low = INFINITY, high = -INFINITY;
        for (const Stress& s : model.stresses.centroid) {
            low = std::min(low, PlaneStressVonMises(s) / 1e6);
            high = std::max(high, PlaneStressVonMises(s) / 1e6);
        }
        ASSERT_FALSE(svg.barLabels.empty());
        if (model.mesh.ElementCount() > 1) {
            ASSERT_GE(svg.barLabels.size(), 3u);
            const double step = (high - low) / (svg.barLabels.size() - 1);
            EXPECT_NEAR(svg.barLabels.front(), low, 0.05 * step);
            EXPECT_NEAR(svg.barLabels.back(), high, 0.05 * step);
            EXPECT_NEAR(svg.barLabels[1], low + step, 0.05 * step);
            // Stresses grow with the element number, so do the colours.
            EXPECT_EQ(svg.polygons.front().fill, ViridisLow);
            EXPECT_EQ(svg.polygons.back().fill, ViridisHigh);
        } else {
            ASSERT_EQ(svg.barLabels.size(), 1u);
            EXPECT_NEAR(svg.barLabels[0], high, 1e-3 * high);
        }
    }
}

// A uniform stretch along x on [0, 3] x [0, 2]: the largest displacement
// (0.003 at x = 3) is drawn as a tenth of the 3 m side, so x grows by 10 %.
TEST(SvgPicture, MagnifiesDeformationAndDrawsYUp) {
    ModelResults model(GridMesh(3, 2));
    for (std::size_t n = 0; n < model.mesh.nodes.size(); ++n) {
        model.displacements[2 * n] = 1e-3 * model.mesh.At(n).x;
        model.displacements[2 * n + 1] = 0;
    }
    // The top row of elements carries the highest stress.
    for (std::size_t e = 0; e < model.mesh.ElementCount(); ++e) model.stresses.centroid[e] = {e < 3 ? 1e6 : 2e6, 0, 0};
    SetNodalRange(model.stresses, 1e6, 2e6, 0.5);
    const SvgRead svg = ReadSvg(model.Set(), UnitGrid(3, 2));
    ASSERT_FALSE(svg.captions.empty());
    EXPECT_EQ(svg.captions.front(), "变形放大 100 倍");

    ASSERT_EQ(svg.polygons.size(), 6u);
    ASSERT_FALSE(svg.outline.empty());
    double deformedLeft = INFINITY, deformedRight = -INFINITY, outlineLeft = INFINITY, outlineRight = -INFINITY;
    for (const SvgPolygon& p : svg.polygons) {
        deformedLeft = std::min(deformedLeft, p.MinX());
        deformedRight = std::max(deformedRight, p.MaxX());
    }
    for (const Point& p : svg.outline) {
        outlineLeft = std::min(outlineLeft, p.x);
        outlineRight = std::max(outlineRight, p.x);
    }
    EXPECT_NEAR(deformedLeft, outlineLeft, 0.02);
    EXPECT_NEAR((deformedRight - deformedLeft) / (outlineRight - outlineLeft), 1.1, 1e-3);

    // Elements 3..5 are the top row: smaller picture y, high colour.
    for (int e = 0; e < 3; ++e) {
        EXPECT_GT(svg.polygons[e].MinY(), svg.polygons[e + 3].MinY());
        EXPECT_EQ(svg.polygons[e].fill, ViridisLow);
        EXPECT_EQ(svg.polygons[e + 3].fill, ViridisHigh);
    }
    EXPECT_EQ(svg.barLabels.front(), 1.0);
    EXPECT_EQ(svg.barLabels.back(), 2.0);
}

TEST(SvgPicture, WithoutResultsOrMotionDrawsTheMeshUndeformed) {
    ModelResults model(GridMesh(2, 1));
    const SvgRead meshOnly = ReadSvg({&model.mesh}, UnitGrid(2, 1));
    EXPECT_EQ(meshOnly.polygons.size(), 2u);
    EXPECT_TRUE(meshOnly.barLabels.empty());
    EXPECT_TRUE(Contains(meshOnly.captions, "未变形的网格"));

    // Eight-node cells run corner, mid-side, corner, ...: round the rectangle,
    // not across it.
    const Mesh quad8 = Quad8Mesh();
    const SvgRead quad8Only = ReadSvg({&quad8}, Quad8Grid);
    ASSERT_EQ(quad8Only.polygons.size(), 1u);
    const SvgPolygon& cell = quad8Only.polygons[0];
    double twiceArea = 0;
    for (std::size_t k = 0; k < cell.points.size(); ++k) {
        const Point& a = cell.points[k];
        const Point& b = cell.points[(k + 1) % cell.points.size()];
        twiceArea += a.x * b.y - b.x * a.y;
    }
    double bottom = -INFINITY;
    for (const Point& p : cell.points) bottom = std::max(bottom, p.y);
    EXPECT_NEAR(std::fabs(twiceArea) / 2, (cell.MaxX() - cell.MinX()) * (bottom - cell.MinY()), 1.0);

    std::fill(model.displacements.begin(), model.displacements.end(), 0.0);
    const SvgRead still = ReadSvg(model.Set(), UnitGrid(2, 1));
    ASSERT_FALSE(still.captions.empty());
    EXPECT_EQ(still.captions.front(), "变形放大 1 倍");
    ASSERT_EQ(still.polygons.size(), 2u);
    EXPECT_NEAR(still.polygons[0].MinX(), still.outline.front().x, 0.01);
}

// Large meshes stay a bounded picture: blocks of the grid, coloured by the
// largest stress they hold.
TEST(SvgPicture, LargeMeshesAreDrawnCoarser) {
    const struct {
        int nx, ny;
        std::size_t cells;
        const char* caption;
    } cases[] = {{300, 200, 100 * 100, "按 100x100 块画出 300x200 的网格"},
                 {25000, 1, 100 * 1, "按 100x1 块画出 25000x1 的网格"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.caption);
        ModelResults model(GridMesh(c.nx, c.ny));
        for (Stress& s : model.stresses.centroid) s = {1e6, 0, 0};
        SetNodalRange(model.stresses, 1e6, 5e6, 0.01);
        // Inside a block, with more of the block's elements after it.
        model.stresses.centroid[std::size_t(c.ny / 2) * c.nx + c.nx / 2 + 1] = {5e6, 0, 0};
        const SvgRead svg = ReadSvg(model.Set(), UnitGrid(c.nx, c.ny));
        EXPECT_TRUE(Contains(svg.captions, c.caption));
        EXPECT_EQ(svg.polygons.size(), c.cells);
        EXPECT_GT(svg.polygons.size(), 0u);
        EXPECT_LT(svg.text.size(), 2u << 20);
        ASSERT_FALSE(svg.barLabels.empty());
        EXPECT_EQ(svg.barLabels.front(), 1.0);
        EXPECT_EQ(svg.barLabels.back(), 5.0);
        // The cell holding the hot element shows the maximum, not a mean.
        const std::size_t hot = std::count_if(svg.polygons.begin(), svg.polygons.end(),
                                              [](const SvgPolygon& p) { return p.fill == ViridisHigh; });
        EXPECT_EQ(hot, 1u);
    }
}

// Scanned on every core in fixed blocks: the range, the magnification and
// the picture are the same on any thread count, the least and the largest
// stress (nodal and centre) and the one displacement lying in the last block.
TEST(SvgPicture, TheSamePictureOnAnyThreadCount) {
    const int nx = 400, ny = 200;  // more elements than one block of a scan holds
    ModelResults model(GridMesh(nx, ny));
    for (Stress& s : model.stresses.centroid) s = {2e6, 0, 0};
    model.stresses.centroid[model.stresses.centroid.size() - 2] = {1e6, 0, 0};
    model.stresses.centroid.back() = {5e6, 0, 0};
    SetNodalRange(model.stresses, 2e6, 5e6, 0.01);
    model.stresses.nodal[model.stresses.nodal.size() - 1000] = {1e6, 0, 0};
    // Only the last node moves: 4 mm, drawn as a tenth of the 400 m side.
    std::fill(model.displacements.begin(), model.displacements.end(), 0.0);
    model.displacements[model.displacements.size() - 2] = 4e-3;
    std::string first;
    for (const int threads : {1, ManyThreads()}) {
        SCOPED_TRACE(threads);
        const ThreadCount count(threads);
        const SvgRead svg = ReadSvg(model.Set(), UnitGrid(nx, ny));
        ASSERT_FALSE(svg.barLabels.empty());
        EXPECT_EQ(svg.barLabels.front(), 1.0);
        EXPECT_EQ(svg.barLabels.back(), 5.0);
        ASSERT_FALSE(svg.captions.empty());
        EXPECT_EQ(svg.captions.front(), "变形放大 10000 倍");
        // The deformed plate, 440 m wide, fills the plot's 600 px.
        double left = INFINITY, right = -INFINITY;
        for (const SvgPolygon& p : svg.polygons) left = std::min(left, p.MinX()), right = std::max(right, p.MaxX());
        EXPECT_NEAR(right - left, 600, 0.02);
        // The hot element's block, the last drawn, and it alone.
        ASSERT_FALSE(svg.polygons.empty());
        EXPECT_EQ(svg.polygons.back().fill, ViridisHigh);
        EXPECT_EQ(std::count_if(svg.polygons.begin(), svg.polygons.end(),
                                [](const SvgPolygon& p) { return p.fill == ViridisHigh; }),
                  1);
        if (threads == 1)
            first = svg.text;
        else
            EXPECT_TRUE(svg.text == first);
    }
}

// ---------------------------------------------------------------------------
// What the picture shows of the plate's conditions

// The side of the drawn plate (its outline's bounds) a point lies farthest
// beyond: 0 below, 1 right, 2 above, 3 left (lines 1 to 4); -1 inside.
struct PlateBox {
    double left = INFINITY, right = -INFINITY, top = INFINITY, bottom = -INFINITY;
    explicit PlateBox(const Figure& figure) {
        for (const Polyline& line : figure.lines) {
            if (line.part != FigurePart::Outline) continue;
            for (const Pixel& p : line.points) {
                left = std::min(left, p.x), right = std::max(right, p.x);
                top = std::min(top, p.y), bottom = std::max(bottom, p.y);
            }
        }
    }
    int SideOf(const Pixel& p) const {
        int side = -1;
        double farthest = 0;
        for (int s = 0; s < 4; ++s)
            if (Beyond(s, p) > farthest) farthest = Beyond(s, p), side = s;
        return side;
    }
    // Distance from the plate, along the side's outward normal.
    double Beyond(int side, const Pixel& p) const {
        switch (side) {
            case 0:
                return p.y - bottom;
            case 1:
                return p.x - right;
            case 2:
                return top - p.y;
            default:
                return left - p.x;
        }
    }
};

enum Symbol { None, Fixed, Roller };
enum Load { NoLoad, Pull, Push };

TEST(SvgPicture, RestraintsAndLoadsAreDrawnOnTheirEdgesPointingTheWayTheyAct) {
    struct Case {
        const char* name;
        std::array<EdgeRestraint, 4> restraints;
        std::array<std::optional<double>, 4> pressures;
        std::array<Symbol, 4> symbols;
        std::array<Load, 4> loads;
    };
    const std::optional<double> none;
    const Case cases[] = {
        {"held bottom, pulled top",
         {{{true, true}, {}, {}, {}}},
         {none, none, -10e6, none},
         {Fixed, None, None, None},
         {NoLoad, NoLoad, Pull, NoLoad}},
        {"rollers bottom and left, pulled top",
         {{{false, true}, {}, {}, {true, false}}},
         {none, none, -10e6, none},
         {Roller, None, None, Roller},
         {NoLoad, NoLoad, Pull, NoLoad}},
        {"held left, pushed right, pulled top",
         {{{}, {}, {}, {true, true}}},
         {none, 2e6, -1e6, none},
         {None, None, None, Fixed},
         {NoLoad, Push, Pull, NoLoad}},
        {"held right, a loaded roller bottom",
         {{{true, false}, {true, true}, {}, {}}},
         {5e6, none, none, -3e6},
         {Roller, Fixed, None, None},
         {Push, NoLoad, NoLoad, Pull}},
    };
    ModelResults model(GridMesh(4, 3));
    std::fill(model.displacements.begin(), model.displacements.end(), 0.0);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PictureFacts facts;
        facts.conditions.restraints = c.restraints;
        facts.conditions.pressures = c.pressures;
        const Figure figure = BuildFigure(model.Set(), UnitGrid(4, 3), facts);
        const PlateBox box(figure);
        std::array<int, 4> fixedParts{}, rollerParts{};
        const auto count = [&](FigurePart part, const Pixel& p) {
            const int side = box.SideOf(p);
            ASSERT_GE(side, 0) << PartName(part) << " at " << p.x << ", " << p.y;
            ++(part == FigurePart::Fixed ? fixedParts : rollerParts)[side];
        };
        for (const Polyline& line : figure.lines)
            if (line.part == FigurePart::Fixed || line.part == FigurePart::Roller)
                for (const Pixel& p : line.points) count(line.part, p);
        int rollers = 0;
        for (const Circle& circle : figure.circles) {
            if (circle.part != FigurePart::Roller) continue;
            count(circle.part, circle.centre);
            ++rollers;
        }
        std::array<int, 4> pulls{}, pushes{};
        for (const Arrow& arrow : figure.arrows) {
            if (arrow.part != FigurePart::Load) continue;
            const int side = box.SideOf(arrow.tail);
            ASSERT_GE(side, 0);
            ASSERT_EQ(box.SideOf(arrow.head), side);
            ++(box.Beyond(side, arrow.head) > box.Beyond(side, arrow.tail) ? pulls : pushes)[side];
        }
        EXPECT_EQ(rollers > 0, std::count(c.symbols.begin(), c.symbols.end(), Roller) > 0);
        for (int side = 0; side < 4; ++side) {
            SCOPED_TRACE(side);
            EXPECT_EQ(fixedParts[side] > 0, c.symbols[side] == Fixed);
            EXPECT_EQ(rollerParts[side] > 0, c.symbols[side] == Roller);
            EXPECT_EQ(pulls[side] > 0, c.loads[side] == Pull);
            EXPECT_EQ(pushes[side] > 0, c.loads[side] == Push);
        }
    }
}

// Where the plate lies does not change its picture: its nodes given from an
// origin at (5, -3), as a mapped mesh's are from the plate's centre, its
// cells and the undeformed mesh's outline stand in the pixels they have with
// the origin at (0, 0).
TEST(SvgPicture, APlateOffTheOriginIsDrawnAsAtTheOrigin) {
    const ModelResults atOrigin(GridMesh(3, 2));
    ModelResults moved = atOrigin;
    moved.mesh.origin = {5, -3};
    const SvgRead expected = ReadSvg(atOrigin.Set(), UnitGrid(3, 2));
    const SvgRead svg = ReadSvg(moved.Set(), UnitGrid(3, 2));
    constexpr double SamePixel = 0.011;  // the file's two decimals, rounded either way
    // The farthest a point of `actual` is from its point in `wanted`, in pixels.
    const auto farthest = [](const std::vector<Point>& actual, const std::vector<Point>& wanted) {
        double off = actual.size() == wanted.size() ? 0 : INFINITY;
        for (std::size_t k = 0; k < actual.size() && k < wanted.size(); ++k)
            off = std::max({off, std::fabs(actual[k].x - wanted[k].x), std::fabs(actual[k].y - wanted[k].y)});
        return off;
    };
    ASSERT_EQ(svg.polygons.size(), expected.polygons.size());
    for (std::size_t e = 0; e < svg.polygons.size(); ++e)
        EXPECT_LE(farthest(svg.polygons[e].points, expected.polygons[e].points), SamePixel) << "cell " << e;
    ASSERT_FALSE(expected.outline.empty());
    EXPECT_LE(farthest(svg.outline, expected.outline), SamePixel) << "the outline";
}

// The mesh's counts as the listing gives them: across (x), then up (y).
TEST(SvgPicture, TheTitleNamesTheElementTheMeshAndTheLoadAsGiven) {
    const std::optional<double> none;
    const struct {
        int nx, ny;
        std::array<std::optional<double>, 4> pressures;
        const char* title;
    } cases[] = {
        {10, 10, {none, none, -10e6, none}, "PLANE182，10 × 10 个单元，上边拉应力 10 MPa"},
        {10, 10, {2.5e6, none, none, none}, "PLANE182，10 × 10 个单元，下边压应力 2.5 MPa"},
        {10, 10, {none, -1e6, none, 3e5}, "PLANE182，10 × 10 个单元，右边拉应力 1 MPa，左边压应力 0.3 MPa"},
        {10, 10, {none, none, none, none}, "PLANE182，10 × 10 个单元"},
        {12, 5, {none, none, -10e6, none}, "PLANE182，12 × 5 个单元，上边拉应力 10 MPa"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.title);
        const ModelResults model(GridMesh(c.nx, c.ny));
        PictureFacts facts;
        facts.elementName = "PLANE182";
        facts.conditions.pressures = c.pressures;
        const SvgRead svg = ReadSvg(model.Set(), UnitGrid(c.nx, c.ny), facts);
        EXPECT_EQ(ElementTexts(svg.text, "text", "title"), std::vector<std::string>{c.title});
    }
}

// The default plate (1 x 1, held at the bottom, pulled 10 MPa at the top)
// and the same on rollers, which leaves the stress uniform.
PlateResults DefaultPlate(bool rollers, double elementSize) {
    PlateModel model = PulledPlate(182, {0.5, 0.5, 1, 1}, elementSize);
    model.youngsModulus = 210e9;
    model.pressures[2] = -10e6;
    if (rollers) {
        model.restraints[0] = {false, true};
        model.restraints[3] = {true, false};
    }
    return Analyse(model, MethodChoice::Automatic);
}

PictureFacts FactsOf(const PlateResults& results, bool rollers) {
    PictureFacts facts;
    facts.elementName = results.element->name;
    facts.conditions.restraints[0] = {!rollers, true};
    facts.conditions.restraints[3] = {rollers, false};
    facts.conditions.pressures[2] = -10e6;
    return facts;
}

// The figure of DefaultPlate's results.
Figure FigureOf(const PlateResults& results, bool rollers) {
    const ResultSet set{&results.plate.mesh, &results.solution.displacements, &results.stresses};
    return BuildFigure(set, results.plate.grid, FactsOf(results, rollers));
}

// The held corners are singular: their peak is far above the rest, so the
// colours stop at the nodal values' 99.5th percentile and the peak is
// marked with the listing's figure.
TEST(SvgPicture, ASingularPeakClipsTheColourRangeAndIsMarked) {
    const PlateResults results = DefaultPlate(false, 0.01);
    const Figure figure = FigureOf(results, false);
    const ColourBar& bar = figure.colourBar;
    ASSERT_TRUE(bar.shown);
    EXPECT_TRUE(bar.clipped);
    EXPECT_EQ(bar.largest, results.largestVonMises);
    EXPECT_LT(bar.high, 0.75 * results.largestVonMises);
    // The nearest-rank percentile: at least 99.5 % of the nodes at or below it.
    std::size_t below = 0, atOrBelow = 0;
    for (const Stress& s : results.stresses.nodal) {
        below += s.VonMises() < bar.high;
        atOrBelow += s.VonMises() <= bar.high;
    }
    const double nodes = static_cast<double>(results.stresses.nodal.size());
    EXPECT_GE(atOrBelow, 0.995 * nodes);
    EXPECT_LT(below, 0.995 * nodes);
    ASSERT_FALSE(bar.labelsMpa.empty());
    EXPECT_DOUBLE_EQ(bar.labelsMpa.back(), bar.high / 1e6);

    // The cells above the top drawn in the clipped colour, and only those.
    std::size_t clippedCells = 0;
    for (std::size_t e = 0; e < figure.cells.size(); ++e) {
        const bool above = results.stresses.centroid[e].VonMises() > bar.high;
        EXPECT_EQ(figure.cells[e].fill == bar.clippedColour, above) << e;
        clippedCells += above;
    }
    EXPECT_GT(clippedCells, 0u);

    std::vector<std::string> marks;
    for (const FigureText& text : figure.texts)
        if (text.part == FigurePart::Largest) marks.push_back(text.text);
    char figureText[32];
    std::snprintf(figureText, sizeof figureText, "最大 %.1f MPa", results.largestVonMises / 1e6);
    EXPECT_EQ(marks, std::vector<std::string>{figureText});
    const std::string svg = [&] {
        std::ostringstream out;
        WriteSvg(out, figure);
        return out.str();
    }();
    EXPECT_NE(svg.find("色标上限 "), std::string::npos);
    EXPECT_NE(svg.find("class=\"colour-bar-clipped\""), std::string::npos);
}

TEST(SvgPicture, AUniformStressIsNotClipped) {
    const PlateResults results = DefaultPlate(true, 0.1);
    const Figure figure = FigureOf(results, true);
    const ColourBar& bar = figure.colourBar;
    ASSERT_TRUE(bar.shown);
    EXPECT_FALSE(bar.clipped);
    EXPECT_EQ(bar.high, results.largestVonMises);
    EXPECT_NEAR(bar.high, 10e6, 1e-6 * 10e6);
    ASSERT_FALSE(figure.cells.empty());
    for (const FilledPolygon& cell : figure.cells) EXPECT_EQ(cell.fill, figure.cells.front().fill);
    EXPECT_NE(figure.cells.front().fill, bar.clippedColour);
}

// ---------------------------------------------------------------------------
// Well-formed XML whatever bytes the run's name holds

// Whether `text` is well-formed UTF-8 (Unicode's table 3-7), checked here
// apart from the code under test.
bool IsUtf8(const std::string& text) {
    for (std::size_t at = 0; at < text.size();) {
        const auto b = [&](std::size_t k) { return static_cast<unsigned char>(text[at + k]); };
        std::size_t length = b(0) < 0x80                    ? 1
                             : b(0) >= 0xC2 && b(0) <= 0xDF ? 2
                             : b(0) >= 0xE0 && b(0) <= 0xEF ? 3
                             : b(0) >= 0xF0 && b(0) <= 0xF4 ? 4
                                                            : 0;
        if (length == 0 || at + length > text.size()) return false;
        for (std::size_t k = 1; k < length; ++k)
            if (b(k) < 0x80 || b(k) > 0xBF) return false;
        if ((b(0) == 0xE0 && b(1) < 0xA0) || (b(0) == 0xED && b(1) > 0x9F) || (b(0) == 0xF0 && b(1) < 0x90) ||
            (b(0) == 0xF4 && b(1) > 0x8F))
            return false;
        at += length;
    }
    return true;
}

// A small well-formedness check: valid UTF-8, no control characters, tags
// that nest and close, attribute values quoted, and '&' only in the five
// entities; '<' only opening a tag.
std::string XmlFault(const std::string& text) {
    if (!IsUtf8(text)) return "not UTF-8";
    for (const char c : text)
        if (static_cast<unsigned char>(c) < 0x20 && c != '\n' && c != '\t' && c != '\r') return "a control character";
    const auto entityAt = [&](std::size_t at) {
        for (const char* entity : {"&amp;", "&lt;", "&gt;", "&quot;", "&apos;"})
            if (text.compare(at, std::strlen(entity), entity) == 0) return true;
        return false;
    };
    std::vector<std::string> open;
    std::size_t at = text.rfind("<?xml", 0) == 0 ? text.find("?>") + 2 : 0;
    bool rootSeen = false;
    while (at < text.size()) {
        const char c = text[at];
        if (c == '&') {
            if (!entityAt(at)) return "a bare & at " + std::to_string(at);
            ++at;
        } else if (c != '<') {
            if (open.empty() && c != '\n' && c != ' ') return "text outside the root";
            ++at;
        } else if (text.compare(at, 2, "</") == 0) {
            const std::size_t end = text.find('>', at);
            if (end == std::string::npos || open.empty() || text.substr(at + 2, end - at - 2) != open.back())
                return "a mismatched close at " + std::to_string(at);
            open.pop_back();
            at = end + 1;
        } else {
            std::size_t k = at + 1;
            while (k < text.size() && (std::isalnum(static_cast<unsigned char>(text[k])) || text[k] == '-')) ++k;
            const std::string name = text.substr(at + 1, k - at - 1);
            if (name.empty()) return "a bare < at " + std::to_string(at);
            if (open.empty() && rootSeen) return "a second root";
            // Attributes: name="value" ...
            for (;;) {
                while (k < text.size() && text[k] == ' ') ++k;
                if (k >= text.size()) return "an unclosed tag";
                if (text[k] == '>' || text.compare(k, 2, "/>") == 0) break;
                const std::size_t equals = text.find('=', k);
                if (equals == std::string::npos || text[equals + 1] != '"') return "an unquoted attribute";
                const std::size_t close = text.find('"', equals + 2);
                if (close == std::string::npos) return "an unclosed attribute";
                for (std::size_t v = equals + 2; v < close; ++v) {
                    if (text[v] == '<') return "< in an attribute";
                    if (text[v] == '&' && !entityAt(v)) return "a bare & in an attribute";
                }
                k = close + 1;
            }
            rootSeen = true;
            if (text[k] == '>') {
                open.push_back(name);
                at = k + 1;
            } else {
                at = k + 2;
            }
        }
    }
    if (!open.empty()) return "unclosed <" + open.back() + ">";
    return rootSeen ? "" : "no root";
}

TEST(SvgPicture, ARunNameOfAnyBytesGivesWellFormedXml) {
    const struct {
        const char* name;
        std::string runName;
        const char* shown;  // in the run-name text, escaped
    } cases[] = {
        {"GBK bytes of 中文", "运行 \xd6\xd0\xce\xc4; et,1,182", "运行 \uFFFD\uFFFD\uFFFD\uFFFD; et,1,182"},
        {"truncated and overlong", "a\xe4\xb8 b\xc0\xaf c\xed\xa0\x80 d\xe0\x80\xaf",
         "a\uFFFD b\uFFFD\uFFFD c\uFFFD\uFFFD\uFFFD d\uFFFD\uFFFD\uFFFD"},
        {"markup and a control byte", "<x a=\"1\">&'\x01</x>", "&lt;x a=&quot;1&quot;&gt;&amp;&apos;\uFFFD&lt;/x&gt;"},
    };
    const ModelResults model(GridMesh(3, 2));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        PictureFacts facts;
        facts.runName = c.runName;
        const SvgRead svg = ReadSvg(model.Set(), UnitGrid(3, 2), facts);
        EXPECT_EQ(XmlFault(svg.text), "");
        EXPECT_EQ(ElementTexts(svg.text, "text", "run-name"), std::vector<std::string>{c.shown});
    }
    // The check itself finds what it is for.
    for (const char* bad : {"<a>\xd6\xd0</a>", "<a>&</a>", "<a b=\"<\"/>", "<a><b></a></b>", "<a>x<</a>"})
        EXPECT_NE(XmlFault(bad), "") << bad;
}

// A name of about 200 characters is wrapped to the picture's width; no text
// is estimated to run past the picture's right edge.
TEST(SvgPicture, TextsStayInsideThePicture) {
    std::string runName = "运行开始于 2026-12-25 01:02:03";
    while (runName.size() < 240) runName += "; lesize,all,0.001; sfl,3,pres,-10000000";
    // A slender plate: the picture is narrower than the title.
    const ModelResults model(GridMesh(1, 8));
    PictureFacts facts;
    facts.elementName = "PLANE182";
    facts.runName = runName;
    facts.conditions.pressures = {1e6, -2e6, -3e6, 4e6};
    const Figure figure = BuildFigure(model.Set(), UnitGrid(1, 8), facts);
    std::string joined;
    int runLines = 0;
    for (const FigureText& text : figure.texts) {
        if (text.part == FigurePart::RunName) joined += (runLines++ ? " " : "") + text.text;
        // An em for each character beyond ASCII, 0.6 of one for the rest.
        double ems = 0;
        for (const char c : text.text) {
            const auto byte = static_cast<unsigned char>(c);
            ems += byte < 0x80 ? 0.6 : (byte & 0xC0) != 0x80 ? 1 : 0;
        }
        const double right = text.at.x + (text.anchor == TextAnchor::Start ? ems * text.size : 0);
        EXPECT_LE(right, figure.width) << text.text;
    }
    EXPECT_GT(runLines, 1);
    // Broken between its characters, none lost (the spaces at a break are).
    const auto withoutSpaces = [](std::string text) {
        text.erase(std::remove(text.begin(), text.end(), ' '), text.end());
        return text;
    };
    EXPECT_EQ(withoutSpaces(joined), withoutSpaces(runName));
}

}  // namespace
}  // namespace torlek::solver
