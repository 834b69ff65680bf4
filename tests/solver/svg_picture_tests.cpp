// The picture read back: its cells, colours, outline, caption and bar.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <locale>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "result_file_models.h"
#include "results/svg_picture.h"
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

SvgRead ReadSvg(const ResultSet& results, const UniformGrid& grid, const char* title = "plate") {
    std::ostringstream out;
    WriteSvg(out, results, grid, title);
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
        const ModelResults model(c.mesh);
        const SvgRead svg = ReadSvg(model.Set(), c.grid, "plate <a & b>");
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
    const SvgRead svg = ReadSvg(model.Set(), UnitGrid(3, 2));
    ASSERT_FALSE(svg.captions.empty());
    EXPECT_EQ(svg.captions.front(), "变形放大 100");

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
    EXPECT_EQ(still.captions.front(), "变形放大 1");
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
// stress and the one displacement lying in the last block.
TEST(SvgPicture, TheSamePictureOnAnyThreadCount) {
    const int nx = 400, ny = 200;  // more elements than one block of a scan holds
    ModelResults model(GridMesh(nx, ny));
    for (Stress& s : model.stresses.centroid) s = {2e6, 0, 0};
    model.stresses.centroid[model.stresses.centroid.size() - 2] = {1e6, 0, 0};
    model.stresses.centroid.back() = {5e6, 0, 0};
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
        EXPECT_EQ(svg.captions.front(), "变形放大 10000");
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

}  // namespace
}  // namespace torlek::solver
