#include "result_files.h"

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

namespace torlek::solver {
namespace {

// ---------------------------------------------------------------------------
// Models

// nx x ny unit squares, nodes row by row, elements row by row.
Mesh GridMesh(int nx, int ny) {
    Mesh mesh;
    mesh.shape = ElementShape::Quad4;
    for (int j = 0; j <= ny; ++j)
        for (int i = 0; i <= nx; ++i) mesh.nodes.push_back({double(i), double(j)});
    for (int j = 0; j < ny; ++j) {
        for (int i = 0; i < nx; ++i) {
            const int n0 = j * (nx + 1) + i;
            mesh.connectivity.insert(mesh.connectivity.end(), {n0, n0 + 1, n0 + nx + 2, n0 + nx + 1});
        }
    }
    return mesh;
}

// One eight-node element on [0, 2] x [0, 1]: corners counter-clockwise, then
// the mid-sides of edges 1-2, 2-3, 3-4, 4-1. The nodes are stored out of
// element order so that the connectivity is not the identity.
Mesh Quad8Mesh() {
    Mesh mesh;
    mesh.shape = ElementShape::Quad8;
    mesh.nodes = {{1, 0}, {0, 0}, {2, 0}, {2, 0.5}, {2, 1}, {1, 1}, {0, 1}, {0, 0.5}};
    mesh.connectivity = {1, 2, 4, 6, 0, 3, 5, 7};
    return mesh;
}

// Results with a distinct value in every slot.
struct ModelResults {
    Mesh mesh;
    std::vector<double> displacements;
    StressField stresses;

    explicit ModelResults(Mesh m) : mesh(std::move(m)) {
        for (std::size_t n = 0; n < mesh.nodes.size(); ++n) {
            displacements.push_back(1e-3 * (n + 1));
            displacements.push_back(-2e-3 * (n + 1));
            stresses.nodal.push_back({1e6 * (n + 1), -3e5 * (n + 1), 7e4 * (n + 1)});
        }
        for (std::size_t e = 0; e < mesh.ElementCount(); ++e)
            stresses.centroid.push_back({2e6 * (e + 1), 5e5 * (e + 1), -4e5 * (e + 1)});
    }
    ResultSet Set() const { return {&mesh, &displacements, &stresses}; }
};

double PlaneStressVonMises(const Stress& s) {
    return std::sqrt(s.sx * s.sx - s.sx * s.sy + s.sy * s.sy + 3 * s.sxy * s.sxy);
}

// ---------------------------------------------------------------------------
// A reader for the VTU subset the writer produces.

struct VtuArrayRead {
    std::string section;  // PointData, CellData, Points or Cells
    std::string type;
    int components = 1;
    std::uint64_t offset = 0;
    std::vector<unsigned char> bytes;
};

// The value of name="..." in one tag's text; empty when absent.
std::string Attribute(const std::string& tag, const std::string& name) {
    const std::string key = " " + name + "=\"";
    const std::size_t at = tag.find(key);
    if (at == std::string::npos) return {};
    const std::size_t begin = at + key.size();
    return tag.substr(begin, tag.find('"', begin) - begin);
}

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

std::uint64_t LittleEndianUInt64(const unsigned char* bytes) {
    std::uint64_t value = 0;
    for (int i = 7; i >= 0; --i) value = (value << 8) | bytes[i];
    return value;
}

struct VtuRead {
    std::string header;
    std::uint64_t points = 0;
    std::uint64_t cells = 0;
    std::map<std::string, VtuArrayRead> arrays;  // keyed "section/name"

    std::vector<double> Float64(const std::string& key) const {
        const VtuArrayRead& array = arrays.at(key);
        EXPECT_EQ(array.type, "Float64") << key;
        std::vector<double> values(array.bytes.size() / 8);
        for (std::size_t k = 0; k < values.size(); ++k) {
            const std::uint64_t bits = LittleEndianUInt64(&array.bytes[8 * k]);
            std::memcpy(&values[k], &bits, 8);
        }
        return values;
    }
    std::vector<std::int64_t> Int64(const std::string& key) const {
        const VtuArrayRead& array = arrays.at(key);
        EXPECT_EQ(array.type, "Int64") << key;
        std::vector<std::int64_t> values(array.bytes.size() / 8);
        for (std::size_t k = 0; k < values.size(); ++k)
            values[k] = static_cast<std::int64_t>(LittleEndianUInt64(&array.bytes[8 * k]));
        return values;
    }
};

// Checks the layout as it reads: every array's byte count header, the arrays
// packed back to back from offset 0, and nothing but the closing tags after.
VtuRead ReadVtu(const std::string& file) {
    VtuRead read;
    const std::string appendedTag = "<AppendedData encoding=\"raw\">";
    const std::size_t appended = file.find(appendedTag);
    EXPECT_NE(appended, std::string::npos);
    if (appended == std::string::npos) return read;
    read.header = file.substr(0, appended);
    EXPECT_EQ(read.header.rfind("<?xml version=\"1.0\"?>\n<VTKFile type=\"UnstructuredGrid\" version=\"1.0\" "
                                "byte_order=\"LittleEndian\" header_type=\"UInt64\">",
                                0),
              0u);
    const std::size_t underscore = file.find('_', appended + appendedTag.size());
    EXPECT_EQ(file.find_first_not_of(" \n", appended + appendedTag.size()), underscore);
    const std::size_t base = underscore + 1;

    const std::regex piece("<Piece NumberOfPoints=\"(\\d+)\" NumberOfCells=\"(\\d+)\">");
    std::smatch match;
    EXPECT_TRUE(std::regex_search(read.header, match, piece));
    if (!match.empty()) {
        read.points = std::stoull(match[1]);
        read.cells = std::stoull(match[2]);
    }

    const std::regex tag("<(/?)(PointData|CellData|Points|Cells)\\b[^>]*>|<DataArray[^>]*/>");
    std::string section;
    std::vector<VtuArrayRead*> inFileOrder;
    for (auto it = std::sregex_iterator(read.header.begin(), read.header.end(), tag); it != std::sregex_iterator();
         ++it) {
        const std::string text = it->str();
        if ((*it)[2].matched) {
            section = (*it)[1].length() ? "" : (*it)[2].str();
            continue;
        }
        EXPECT_FALSE(section.empty()) << text;
        EXPECT_EQ(Attribute(text, "format"), "appended") << text;
        VtuArrayRead array;
        array.section = section;
        array.type = Attribute(text, "type");
        const std::string components = Attribute(text, "NumberOfComponents");
        array.components = components.empty() ? 1 : std::stoi(components);
        array.offset = std::stoull(Attribute(text, "offset"));
        const std::string key = section + "/" + Attribute(text, "Name");
        EXPECT_EQ(read.arrays.count(key), 0u) << key;
        inFileOrder.push_back(&(read.arrays[key] = array));
    }

    std::uint64_t expectedOffset = 0;
    for (VtuArrayRead* array : inFileOrder) {
        EXPECT_EQ(array->offset, expectedOffset);
        if (base + array->offset + 8 > file.size()) {
            ADD_FAILURE() << "array header past the end of the file";
            return read;
        }
        const auto* at = reinterpret_cast<const unsigned char*>(file.data() + base + array->offset);
        const std::uint64_t byteCount = LittleEndianUInt64(at);
        if (base + array->offset + 8 + byteCount > file.size()) {
            ADD_FAILURE() << "array past the end of the file";
            return read;
        }
        array->bytes.assign(at + 8, at + 8 + byteCount);
        expectedOffset = array->offset + 8 + byteCount;
    }
    EXPECT_EQ(file.substr(base + expectedOffset), "\n  </AppendedData>\n</VTKFile>\n");
    return read;
}

std::string VtuText(const ResultSet& results) {
    std::ostringstream out;
    WriteVtu(out, results);
    return out.str();
}

// ---------------------------------------------------------------------------
// VTU

struct VtuCase {
    const char* name;
    Mesh mesh;
    std::uint8_t cellType;
};

TEST(VtuFile, RoundTripsMeshAndResults) {
    const VtuCase cases[] = {{"2x1 four-node", GridMesh(2, 1), 9}, {"one eight-node", Quad8Mesh(), 23}};
    for (const VtuCase& c : cases) {
        SCOPED_TRACE(c.name);
        const ModelResults model(c.mesh);
        const VtuRead vtu = ReadVtu(VtuText(model.Set()));
        const std::size_t nodes = model.mesh.nodes.size();
        const std::size_t elements = model.mesh.ElementCount();
        const int nodesPerElement = NodesPerElement(model.mesh.shape);
        EXPECT_EQ(vtu.points, nodes);
        EXPECT_EQ(vtu.cells, elements);
        EXPECT_EQ(vtu.arrays.size(), 1u + 3u + 5u + 4u);

        const std::vector<double> points = vtu.Float64("Points/Points");
        EXPECT_EQ(vtu.arrays.at("Points/Points").components, 3);
        ASSERT_EQ(points.size(), 3 * nodes);
        const std::vector<double> displacement = vtu.Float64("PointData/displacement");
        EXPECT_EQ(vtu.arrays.at("PointData/displacement").components, 3);
        ASSERT_EQ(displacement.size(), 3 * nodes);
        for (std::size_t n = 0; n < nodes; ++n) {
            EXPECT_EQ(points[3 * n], model.mesh.nodes[n].x);
            EXPECT_EQ(points[3 * n + 1], model.mesh.nodes[n].y);
            EXPECT_EQ(points[3 * n + 2], 0.0);
            EXPECT_EQ(displacement[3 * n], model.displacements[2 * n]);
            EXPECT_EQ(displacement[3 * n + 1], model.displacements[2 * n + 1]);
            EXPECT_EQ(displacement[3 * n + 2], 0.0);
        }

        const std::vector<std::int64_t> connectivity = vtu.Int64("Cells/connectivity");
        EXPECT_EQ(connectivity, std::vector<std::int64_t>(model.mesh.connectivity.begin(),
                                                           model.mesh.connectivity.end()));
        std::vector<std::int64_t> cellEnds;
        for (std::size_t e = 1; e <= elements; ++e) cellEnds.push_back(std::int64_t(e) * nodesPerElement);
        EXPECT_EQ(vtu.Int64("Cells/offsets"), cellEnds);
        EXPECT_EQ(vtu.arrays.at("Cells/types").type, "UInt8");
        EXPECT_EQ(vtu.arrays.at("Cells/types").bytes, std::vector<unsigned char>(elements, c.cellType));

        const struct {
            const char* section;
            const std::vector<Stress>& stresses;
        } stressSets[] = {{"PointData", model.stresses.nodal}, {"CellData", model.stresses.centroid}};
        for (const auto& set : stressSets) {
            SCOPED_TRACE(set.section);
            const std::string prefix = std::string(set.section) + "/";
            const std::vector<double> sx = vtu.Float64(prefix + "SX");
            const std::vector<double> sy = vtu.Float64(prefix + "SY");
            const std::vector<double> sxy = vtu.Float64(prefix + "SXY");
            const std::vector<double> seqv = vtu.Float64(prefix + "SEQV");
            ASSERT_EQ(sx.size(), set.stresses.size());
            ASSERT_EQ(sy.size(), set.stresses.size());
            ASSERT_EQ(sxy.size(), set.stresses.size());
            ASSERT_EQ(seqv.size(), set.stresses.size());
            for (std::size_t k = 0; k < set.stresses.size(); ++k) {
                EXPECT_EQ(sx[k], set.stresses[k].sx);
                EXPECT_EQ(sy[k], set.stresses[k].sy);
                EXPECT_EQ(sxy[k], set.stresses[k].sxy);
                EXPECT_DOUBLE_EQ(seqv[k], PlaneStressVonMises(set.stresses[k]));
            }
        }
    }
}

TEST(VtuFile, MeshOnlyHasNoDataSections) {
    const Mesh mesh = GridMesh(2, 1);
    const VtuRead vtu = ReadVtu(VtuText({&mesh}));
    EXPECT_EQ(vtu.header.find("PointData"), std::string::npos);
    EXPECT_EQ(vtu.header.find("CellData"), std::string::npos);
    ASSERT_EQ(vtu.arrays.size(), 4u);
    EXPECT_EQ(vtu.Float64("Points/Points").size(), 3 * mesh.nodes.size());
    EXPECT_EQ(vtu.Int64("Cells/connectivity").size(), mesh.connectivity.size());
    EXPECT_EQ(vtu.Int64("Cells/offsets"), (std::vector<std::int64_t>{4, 8}));
}

// ---------------------------------------------------------------------------
// Inconsistent input

TEST(ResultFiles, RejectInconsistentResults) {
    const ModelResults model(GridMesh(2, 2));
    Mesh badNode = model.mesh;
    badNode.connectivity[5] = static_cast<int>(badNode.nodes.size());
    Mesh partialElement = model.mesh;
    partialElement.connectivity.pop_back();
    const std::vector<double> shortDisplacements(model.displacements.begin(), model.displacements.end() - 1);
    StressField missingCentroid = model.stresses;
    missingCentroid.centroid.pop_back();

    ResultSet wrongGrid = model.Set();
    wrongGrid.gridX = 3;
    wrongGrid.gridY = 2;
    ResultSet halfGrid = model.Set();
    halfGrid.gridX = 4;
    ResultSet negativeGrid = model.Set();
    negativeGrid.gridX = -2;
    negativeGrid.gridY = -2;

    const struct {
        const char* name;
        ResultSet set;
    } cases[] = {
        {"no mesh", {}},
        {"node out of range", {&badNode}},
        {"partial element", {&partialElement}},
        {"displacements short", {&model.mesh, &shortDisplacements}},
        {"stresses short", {&model.mesh, nullptr, &missingCentroid}},
        {"grid mismatch", wrongGrid},
        {"grid half given", halfGrid},
        {"grid negative", negativeGrid},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::ostringstream out;
        EXPECT_THROW(WriteVtu(out, c.set), std::runtime_error);
        EXPECT_THROW(WriteSvg(out, c.set, "t"), std::runtime_error);
    }
}

// ---------------------------------------------------------------------------
// SVG

struct SvgPolygon {
    std::string fill;
    std::vector<Point> points;
    double MinX() const { return Extreme([](const Point& p) { return p.x; }, false); }
    double MaxX() const { return Extreme([](const Point& p) { return p.x; }, true); }
    double MinY() const { return Extreme([](const Point& p) { return p.y; }, false); }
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

SvgRead ReadSvg(const ResultSet& results, const char* title = "plate") {
    std::ostringstream out;
    WriteSvg(out, results, title);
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
        bool mapped;
        std::size_t pointsPerPolygon;
    };
    const Case cases[] = {{"mapped 3x2", GridMesh(3, 2), true, 4},
                          {"unmapped 3x2", GridMesh(3, 2), false, 4},
                          {"eight-node", Quad8Mesh(), false, 8}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ModelResults model(c.mesh);
        ResultSet set = model.Set();
        if (c.mapped) {
            set.gridX = 3;
            set.gridY = 2;
        }
        const SvgRead svg = ReadSvg(set, "plate <a & b>");
        ASSERT_EQ(svg.polygons.size(), model.mesh.ElementCount());
        for (const SvgPolygon& polygon : svg.polygons) EXPECT_EQ(polygon.points.size(), c.pointsPerPolygon);
        EXPECT_NE(svg.text.find("plate &lt;a &amp; b&gt;"), std::string::npos);
        EXPECT_NE(svg.text.find("von Mises stress (MPa)"), std::string::npos);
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
        model.displacements[2 * n] = 1e-3 * model.mesh.nodes[n].x;
        model.displacements[2 * n + 1] = 0;
    }
    // The top row of elements carries the highest stress.
    for (std::size_t e = 0; e < model.mesh.ElementCount(); ++e)
        model.stresses.centroid[e] = {e < 3 ? 1e6 : 2e6, 0, 0};
    ResultSet set = model.Set();
    set.gridX = 3;
    set.gridY = 2;
    const SvgRead svg = ReadSvg(set);
    ASSERT_FALSE(svg.captions.empty());
    EXPECT_EQ(svg.captions.front(), "deformation x 100");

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
    const SvgRead meshOnly = ReadSvg({&model.mesh});
    EXPECT_EQ(meshOnly.polygons.size(), 2u);
    EXPECT_TRUE(meshOnly.barLabels.empty());
    EXPECT_TRUE(Contains(meshOnly.captions, "undeformed"));

    // Eight-node cells run corner, mid-side, corner, ...: round the rectangle,
    // not across it.
    const Mesh quad8 = Quad8Mesh();
    const SvgRead quad8Only = ReadSvg({&quad8});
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
    const SvgRead still = ReadSvg(model.Set());
    ASSERT_FALSE(still.captions.empty());
    EXPECT_EQ(still.captions.front(), "deformation x 1");
    ASSERT_EQ(still.polygons.size(), 2u);
    EXPECT_NEAR(still.polygons[0].MinX(), still.outline.front().x, 0.01);
}

// Large meshes stay a bounded picture: blocks of a mapped mesh, coloured by
// the largest stress they hold; squares of element centres otherwise.
TEST(SvgPicture, LargeMeshesAreDrawnCoarser) {
    const struct {
        int nx, ny;
        bool mapped;
        std::size_t cells;
        const char* caption;
    } cases[] = {{300, 200, true, 100 * 100, "drawn as 100x100 blocks of the 300x200 mesh"},
                 {25000, 1, true, 100 * 1, "drawn as 100x1 blocks of the 25000x1 mesh"},
                 {300, 200, false, 0, "drawn as "}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.caption);
        ModelResults model(GridMesh(c.nx, c.ny));
        for (Stress& s : model.stresses.centroid) s = {1e6, 0, 0};
        // Inside a block, with more of the block's elements after it.
        model.stresses.centroid[std::size_t(c.ny / 2) * c.nx + c.nx / 2 + 1] = {5e6, 0, 0};
        ResultSet set = model.Set();
        if (c.mapped) {
            set.gridX = c.nx;
            set.gridY = c.ny;
        }
        const SvgRead svg = ReadSvg(set);
        EXPECT_TRUE(Contains(svg.captions, c.caption));
        if (c.cells)
            EXPECT_EQ(svg.polygons.size(), c.cells);
        else
            EXPECT_LE(svg.polygons.size(), 100u * 100u);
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

// Numbers in both files are written the same whatever the stream's locale.
TEST(ResultFiles, IgnoreTheStreamLocale) {
    struct CommaDecimals : std::numpunct<char> {
        char do_decimal_point() const override { return ','; }
        char do_thousands_sep() const override { return '.'; }
        std::string do_grouping() const override { return "\3"; }
    };
    const ModelResults model(GridMesh(40, 30));
    ResultSet set = model.Set();
    set.gridX = 40;
    set.gridY = 30;
    std::ostringstream plainSvg, localSvg, plainVtu, localVtu;
    localSvg.imbue(std::locale(std::locale::classic(), new CommaDecimals));
    localVtu.imbue(std::locale(std::locale::classic(), new CommaDecimals));
    WriteSvg(plainSvg, set, "plate");
    WriteSvg(localSvg, set, "plate");
    WriteVtu(plainVtu, set);
    WriteVtu(localVtu, set);
    EXPECT_EQ(localSvg.str(), plainSvg.str());
    EXPECT_EQ(localVtu.str(), plainVtu.str());
    EXPECT_NE(plainVtu.str().find("NumberOfCells=\"1200\""), std::string::npos);
}

}  // namespace
}  // namespace torlek::solver
