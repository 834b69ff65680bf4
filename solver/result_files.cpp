/*
 * Checks a result set (a mesh, with displacements and stresses where given) and writes it to a
 * stream, either as a VTU file with a text header and one raw binary block, or as an SVG picture.
 * Both writers run the same check first, because past it they follow node numbers and sizes
 * without looking again. The VTU side describes its arrays once in lists, and walks those lists
 * twice in the same order, for the header and for the data. The SVG side is one object used for
 * one picture: its first steps fill members that the later steps read, so their order matters.
 * Both test the stream once, at the end.
 */
#include "result_files.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <string>

namespace torlek::solver {
namespace {

// ---------------------------------------------------------------------------
// Checks shared by both files: every index the writers follow is in range.

void CheckResults(const ResultSet& results) {
    // Tested before the next line follows the pointer. The displacements and stresses may be
    // absent, and are checked only when given.
    if (!results.mesh) throw std::runtime_error("result files: no mesh given");
    const Mesh& mesh = *results.mesh;
    const std::size_t nodeCount = mesh.nodes.size();
    const std::size_t elementCount = mesh.ElementCount();
    // With four nodes to an element, 10 entries leave 2 over and are refused.
    if (mesh.connectivity.size() % NodesPerElement(mesh.shape) != 0)
        throw std::runtime_error("result files: the connectivity is not a whole number of elements");
    // Deformed, the outline and the block corners index mesh.nodes with these numbers directly;
    // this loop is what keeps those reads inside the vector.
    for (int node : mesh.connectivity) {
        if (node < 0 || static_cast<std::size_t>(node) >= nodeCount)
            throw std::runtime_error("result files: an element refers to a node that does not exist");
    }
    // Node n has its x value at 2n and its y value at 2n + 1, so 10 nodes need exactly 20 values.
    if (results.displacements && results.displacements->size() != 2 * nodeCount)
        throw std::runtime_error("result files: the displacements are not two per node");
    // Both vectors are required once stresses are given: the VTU file writes the two of them,
    // while the picture reads the centroid values alone.
    if (results.stresses && (results.stresses->centroid.size() != elementCount ||
                             results.stresses->nodal.size() != nodeCount))
        throw std::runtime_error("result files: the stresses are not one per element and one per node");
    const std::int64_t gridX = results.gridX;
    const std::int64_t gridY = results.gridY;
    if (gridX < 0 || gridY < 0) throw std::runtime_error("result files: negative mapped-mesh element counts");
    // Both counts zero means a mesh that is not mapped; one zero alone is refused. Otherwise the
    // product must give every element, as 300 x 200 does for 60000: CornerNode computes element
    // numbers from these counts.
    if ((gridX != 0 || gridY != 0) &&
        (gridX == 0 || gridY == 0 || static_cast<std::uint64_t>(gridX) * static_cast<std::uint64_t>(gridY) !=
                                         static_cast<std::uint64_t>(elementCount)))
        throw std::runtime_error("result files: the mapped-mesh element counts do not match the element count");
}

// ---------------------------------------------------------------------------
// VTU

constexpr std::size_t OutputBufferBytes = 1 << 16;
// The cell type numbers of the VTK format. The quadratic cell lists its four corners first and
// then its mid-side nodes, the first of them between corners 0 and 1, which is the order the mesh
// uses, so the connectivity goes out as it stands.
constexpr std::uint8_t VtkQuad = 9;
constexpr std::uint8_t VtkQuadraticQuad = 23;

// Buffered little-endian bytes, assembled by shifts so the result does not
// depend on the host's byte order.
class LittleEndianWriter {
public:
    // Keeps a reference: the stream must outlive the writer.
    explicit LittleEndianWriter(std::ostream& out) : out_(out) {}
    // Does not flush, so bytes still held are lost unless the owner calls Flush after its last
    // value, as WriteVtu does.
    ~LittleEndianWriter() = default;
    LittleEndianWriter(const LittleEndianWriter&) = delete;
    LittleEndianWriter& operator=(const LittleEndianWriter&) = delete;

    // Lowest byte first: 0x0102 goes out as 02, 01 and six zero bytes. The other eight-byte
    // writers come through here, so the order is settled in one place.
    void UInt64(std::uint64_t value) {
        char* bytes = Reserve(8);
        for (int i = 0; i < 8; ++i) bytes[i] = static_cast<char>(value >> (8 * i));
    }
    void Int64(std::int64_t value) { UInt64(static_cast<std::uint64_t>(value)); }
    // The bits are copied with memcpy, as reading a double through an integer pointer would be
    // undefined.
    void Float64(double value) {
        static_assert(sizeof(double) == 8 && std::numeric_limits<double>::is_iec559, "IEEE 754 doubles");
        std::uint64_t bits;
        std::memcpy(&bits, &value, sizeof bits);
        UInt64(bits);
    }
    void UInt8(std::uint8_t value) { *Reserve(1) = static_cast<char>(value); }
    // Hands over what is held and starts again at the front of the buffer. It does not look at the
    // stream's state; the test at the end of WriteVtu does.
    void Flush() {
        out_.write(buffer_.data(), static_cast<std::streamsize>(used_));
        used_ = 0;
    }

private:
    // Room for `bytes` more, which the caller fills before it asks again. What does not fit is
    // preceded by a flush, so a value is not split: with 65530 of 65536 bytes used, a request for
    // 8 empties the buffer and starts at 0. A request must not exceed the whole buffer; the
    // callers ask for 1 or 8.
    char* Reserve(std::size_t bytes) {
        if (used_ + bytes > buffer_.size()) Flush();
        char* at = buffer_.data() + used_;
        used_ += bytes;
        return at;
    }

    std::ostream& out_;
    std::array<char, OutputBufferBytes> buffer_{};
    std::size_t used_ = 0;
};

enum class VtkType { Float64, Int64, UInt8 };

// Must agree with what the LittleEndianWriter puts out for the type, since the offsets and block
// lengths are computed from it.
std::size_t BytesOf(VtkType type) { return type == VtkType::UInt8 ? 1 : 8; }
// The spelling the type attribute of a DataArray takes.
const char* NameOf(VtkType type) {
    switch (type) {
    case VtkType::Float64: return "Float64";
    case VtkType::Int64: return "Int64";
    case VtkType::UInt8: return "UInt8";
    }
    return "";
}

// What an array holds, apart from its name in the file: the nodal and the centroid stresses share
// names such as SX and are told apart here.
enum class VtuContent {
    Displacement,
    NodalSx, NodalSy, NodalSxy, NodalSeqv,
    CentroidSx, CentroidSy, CentroidSxy, CentroidSeqv,
    Points, Connectivity, Offsets, Types
};

// One array of the file. The header entry, the offset of the next array and the data all come from
// this one description.
struct VtuArray {
    VtuContent content;
    const char* name;
    VtkType type;
    int components;
    // Must equal the number of values WriteArrayValues puts out for the content, or every later
    // offset points to the wrong place. Displacements of 10 nodes count 30 values, 240 bytes.
    std::uint64_t values;  // components included
};

enum class StressComponent { Sx, Sy, Sxy, VonMises };

// The von Mises value is asked of the stress on each call; nothing is kept between the arrays.
double ComponentOf(const Stress& stress, StressComponent component) {
    switch (component) {
    case StressComponent::Sx: return stress.sx;
    case StressComponent::Sy: return stress.sy;
    case StressComponent::Sxy: return stress.sxy;
    case StressComponent::VonMises: return stress.VonMises();
    }
    return 0;
}

void WriteStressValues(LittleEndianWriter& writer, const std::vector<Stress>& stresses, StressComponent component) {
    for (const Stress& stress : stresses) writer.Float64(ComponentOf(stress, component));
}

// Writes the values only; the length in front of them is written by WriteVtu. The displacements
// and stresses are followed without a test, because WriteVtu lists their arrays only when they are
// given.
void WriteArrayValues(LittleEndianWriter& writer, const VtuArray& array, const ResultSet& results) {
    const Mesh& mesh = *results.mesh;
    switch (array.content) {
    case VtuContent::Displacement: {
        const std::vector<double>& u = *results.displacements;
        for (std::size_t node = 0; node < mesh.nodes.size(); ++node) {
            writer.Float64(u[2 * node]);
            writer.Float64(u[2 * node + 1]);
            // The model is plane, while the array is declared with three components: z is filled
            // with zero, here and for the points.
            writer.Float64(0);
        }
        break;
    }
    case VtuContent::NodalSx: WriteStressValues(writer, results.stresses->nodal, StressComponent::Sx); break;
    case VtuContent::NodalSy: WriteStressValues(writer, results.stresses->nodal, StressComponent::Sy); break;
    case VtuContent::NodalSxy: WriteStressValues(writer, results.stresses->nodal, StressComponent::Sxy); break;
    case VtuContent::NodalSeqv:
        WriteStressValues(writer, results.stresses->nodal, StressComponent::VonMises);
        break;
    case VtuContent::CentroidSx: WriteStressValues(writer, results.stresses->centroid, StressComponent::Sx); break;
    case VtuContent::CentroidSy: WriteStressValues(writer, results.stresses->centroid, StressComponent::Sy); break;
    case VtuContent::CentroidSxy:
        WriteStressValues(writer, results.stresses->centroid, StressComponent::Sxy);
        break;
    case VtuContent::CentroidSeqv:
        WriteStressValues(writer, results.stresses->centroid, StressComponent::VonMises);
        break;
    case VtuContent::Points:
        for (const Point& point : mesh.nodes) {
            writer.Float64(point.x);
            writer.Float64(point.y);
            writer.Float64(0);
        }
        break;
    case VtuContent::Connectivity:
        // Widened from int to the Int64 the header announces.
        for (int node : mesh.connectivity) writer.Int64(node);
        break;
    case VtuContent::Offsets: {
        const std::int64_t nodesPerElement = NodesPerElement(mesh.shape);
        const std::int64_t elements = static_cast<std::int64_t>(mesh.ElementCount());
        // Each entry is where an element's nodes end in the connectivity, not where they start,
        // hence the count from 1: three four-node elements give 4, 8, 12.
        for (std::int64_t element = 1; element <= elements; ++element) writer.Int64(element * nodesPerElement);
        break;
    }
    case VtuContent::Types: {
        // A mesh has one shape, so the same type is repeated for each element.
        const std::uint8_t type = mesh.shape == ElementShape::Quad4 ? VtkQuad : VtkQuadraticQuad;
        for (std::size_t element = 0; element < mesh.ElementCount(); ++element) writer.UInt8(type);
        break;
    }
    }
}

// Unlike a stream, to_chars takes no notice of the locale, so no digit grouping gets into the XML.
// The largest 64-bit value has 20 digits and fits, so the result needs no error test.
std::string Decimal(std::uint64_t value) {
    char text[24];
    const auto end = std::to_chars(text, text + sizeof text, value).ptr;
    return std::string(text, end);
}

// Adds the header entry of an array whose data lies in the appended block, `offset` bytes in. The
// name is put in unescaped: it must hold no character that XML reserves.
void AppendDataArray(std::string& xml, const VtuArray& array, std::uint64_t offset, const char* indent) {
    xml += indent;
    xml += "<DataArray type=\"";
    xml += NameOf(array.type);
    xml += "\" Name=\"";
    xml += array.name;
    xml += '"';
    // One component is what a reader assumes when the attribute is absent.
    if (array.components != 1) {
        xml += " NumberOfComponents=\"";
        xml += Decimal(static_cast<std::uint64_t>(array.components));
        xml += '"';
    }
    xml += " format=\"appended\" offset=\"";
    xml += Decimal(offset);
    xml += "\"/>\n";
}

// ---------------------------------------------------------------------------
// SVG

constexpr std::size_t MaxDrawnCells = 20000;     // beyond this a mesh is drawn coarser
// At most 100 x 100 = 10000 cells are drawn for a mesh too large to draw element by element.
constexpr std::int64_t MaxBlocksPerSide = 100;   // blocks or bins along each side
// A boundary with more edges than this is dropped whole, not thinned, and the caption says so.
constexpr std::size_t MaxOutlineSegments = 20000;
constexpr double DeformationShare = 0.1;        // largest displacement / larger model side
constexpr double PlotSizePx = 600;              // larger side of the drawn model
constexpr double PlotPaddingPx = 12;
constexpr double MarginPx = 20;
constexpr double TitleHeightPx = 36;
constexpr double ColourBarGapPx = 40;
constexpr double ColourBarWidthPx = 20;
constexpr double ColourBarHeightPx = 300;
constexpr double ColourBarHeadingPx = 28;
constexpr double ColourBarAreaWidthPx = 190;
constexpr double CaptionLinePx = 16;
constexpr double CaptionFontPx = 12;
constexpr double TitleFontPx = 18;
constexpr double GlyphWidthShare = 0.6;          // average sans-serif glyph width / font size
constexpr int ColourBarLabels = 5;
constexpr double MinEdgeCellPx = 8;              // cells this large (on average) get their edges drawn
constexpr int CoordinateDecimals = 2;
constexpr double PascalsPerMegapascal = 1e6;
// Exactly seven characters: FillFor copies eight bytes, the terminator included.
constexpr const char* NoStressColour = "#c8c8c8";
constexpr const char* CellEdgeColour = "#303030";
constexpr const char* OutlineColour = "#000000";

// Viridis (matplotlib's perceptually uniform scale), ten stops from low to
// high, interpolated linearly in sRGB.
constexpr std::array<std::array<int, 3>, 10> Viridis = {{{0x44, 0x01, 0x54},
                                                         {0x48, 0x28, 0x78},
                                                         {0x3e, 0x49, 0x89},
                                                         {0x31, 0x68, 0x8e},
                                                         {0x26, 0x82, 0x8e},
                                                         {0x1f, 0x9e, 0x89},
                                                         {0x35, 0xb7, 0x79},
                                                         {0x6e, 0xce, 0x58},
                                                         {0xb5, 0xde, 0x2b},
                                                         {0xfd, 0xe7, 0x25}}};

// The colour at t of the scale, as #rrggbb with a terminator. At t = 0.5 the position is 4.5,
// halfway between stops 4 and 5: red goes from 0x26 to 0x1f, so 34.5 rounds to 0x23, and the whole
// is #23908c. t must not be NaN, which clamp lets through; FillFor turns such values to grey
// before it calls this.
std::array<char, 8> ViridisColour(double t) {
    t = std::clamp(t, 0.0, 1.0);
    const double position = t * (Viridis.size() - 1);
    // Held to the last stop but one, so that low + 1 stays in the table: t = 1 gives position 9,
    // low 8 and f 1, which is the last stop exactly.
    const std::size_t low = std::min(static_cast<std::size_t>(position), Viridis.size() - 2);
    const double f = position - static_cast<double>(low);
    static const char hex[] = "0123456789abcdef";
    std::array<char, 8> colour{'#'};
    for (int c = 0; c < 3; ++c) {
        const double value = Viridis[low][c] + f * (Viridis[low + 1][c] - Viridis[low][c]);
        const int byte = std::clamp(static_cast<int>(std::lround(value)), 0, 255);
        colour[1 + 2 * c] = hex[byte >> 4];
        colour[2 + 2 * c] = hex[byte & 15];
    }
    colour[7] = '\0';
    return colour;
}

// Fixed-point text with '.', whatever the global locale.
void AppendFixed(std::string& text, double value, int decimals) {
    // With two decimals, 64 characters hold values below 1e61; a longer one makes to_chars report
    // an error and takes the branch below.
    char digits[64];
    const auto result = std::to_chars(digits, digits + sizeof digits, value, std::chars_format::fixed, decimals);
    if (result.ec != std::errc()) {
        // Only absurd magnitudes get here; scientific form is still valid SVG.
        const auto fallback = std::to_chars(digits, digits + sizeof digits, value, std::chars_format::scientific, 6);
        text.append(digits, fallback.ptr);
        return;
    }
    text.append(digits, result.ptr);
}

// The longest 64-bit value takes 20 characters with its sign, so no error test is needed.
void AppendInteger(std::string& text, std::int64_t value) {
    char digits[24];
    text.append(digits, std::to_chars(digits, digits + sizeof digits, value).ptr);
}

// Three significant figures, written without an exponent.
void AppendThreeFigures(std::string& text, double value) {
    // Zero has no logarithm, and infinities and NaN no exponent to work from.
    if (value == 0 || !std::isfinite(value)) {
        AppendFixed(text, value, 0);
        return;
    }
    // The value is rounded to a multiple of its third figure's unit. 1234.6 has exponent 3 and
    // unit 10, and gives 1230 with no decimals; 0.04567 has exponent -2 and unit 0.0001, and gives
    // 0.0457 with four.
    const int exponent = static_cast<int>(std::floor(std::log10(std::fabs(value))));
    const int decimals = std::max(0, 2 - exponent);
    const double unit = std::pow(10.0, exponent - 2);
    AppendFixed(text, std::round(value / unit) * unit, decimals);
    // Only behind a decimal point may zeros go: without this test 1230 would become 123. The loop
    // stops at the point itself, so 9.996, rounded to 10.00, ends as 10 and not as 1.
    if (decimals > 0) {
        // 1.50 -> 1.5, 1.00 -> 1
        while (text.back() == '0') text.pop_back();
        if (text.back() == '.') text.pop_back();
    }
}

// Makes text fit for XML content and for quoted attributes. `raw` must be a terminated string, not
// null. The bytes of UTF-8 characters pass unchanged: the cast to unsigned char keeps them from
// counting as negative, and so as control characters, where char is signed. A line break becomes a
// space.
void AppendEscaped(std::string& text, const char* raw) {
    for (const char* c = raw; *c; ++c) {
        switch (*c) {
        case '&': text += "&amp;"; break;
        case '<': text += "&lt;"; break;
        case '>': text += "&gt;"; break;
        case '"': text += "&quot;"; break;
        case '\'': text += "&apos;"; break;
        default:
            // Control characters other than tab are not allowed in XML text.
            text += (static_cast<unsigned char>(*c) < 0x20 && *c != '\t') ? ' ' : *c;
        }
    }
}

// Starts inside out, so the first point added sets all four sides and no flag is needed for an
// empty box.
struct Bounds {
    double minX = std::numeric_limits<double>::infinity();
    double minY = std::numeric_limits<double>::infinity();
    double maxX = -std::numeric_limits<double>::infinity();
    double maxY = -std::numeric_limits<double>::infinity();
    // A NaN coordinate loses both comparisons and leaves the box as it was.
    void Add(const Point& p) {
        minX = std::min(minX, p.x);
        minY = std::min(minY, p.y);
        maxX = std::max(maxX, p.x);
        maxY = std::max(maxY, p.y);
    }
    // Holds until a point has been added. A single point gives a box that is not empty though its
    // width and height are 0.
    bool Empty() const { return !(minX <= maxX); }
    // Without the test an empty box would be minus infinity wide.
    double Width() const { return Empty() ? 0 : maxX - minX; }
    double Height() const { return Empty() ? 0 : maxY - minY; }
};

// Model coordinates (y up) to picture pixels (y down).
struct PixelFrame {
    double scale = 1;   // pixels per metre
    double left = 0;    // pixel x of modelMinX
    double bottom = 0;  // pixel y of modelMinY
    double modelMinX = 0;
    double modelMinY = 0;
    double X(double x) const { return left + (x - modelMinX) * scale; }
    // Subtracted, as pixels count downwards: with bottom at 400 and 600 pixels per metre, a point
    // 0.5 above modelMinY lands at 100.
    double Y(double y) const { return bottom - (y - modelMinY) * scale; }
};

// Streams the picture out in chunks.
class SvgText {
public:
    // Room for twice the flush threshold, so that what is added between two checks seldom makes
    // the string grow.
    explicit SvgText(std::ostream& out) : out_(out) { text_.reserve(2 * OutputBufferBytes); }
    // The reference stays good across flushes, which clear the string but do not replace it;
    // WriteCells holds one while the cells are streamed out.
    std::string& Text() { return text_; }
    // To be called in loops whose output grows with the mesh; it keeps the text held near the
    // threshold whatever the mesh's size.
    void MaybeFlush() {
        if (text_.size() >= OutputBufferBytes) Flush();
    }
    void Flush() {
        out_.write(text_.data(), static_cast<std::streamsize>(text_.size()));
        text_.clear();
    }
    // Writes x,y alone; the caller puts the separators. The type needs its full name here because
    // this method's name hides it inside the class.
    void Point(const PixelFrame& frame, const torlek::solver::Point& p) {
        AppendFixed(text_, frame.X(p.x), CoordinateDecimals);
        text_ += ',';
        AppendFixed(text_, frame.Y(p.y), CoordinateDecimals);
    }

private:
    std::ostream& out_;
    std::string text_;
};

// Draws one picture. The bounds, the stress range and the caption are added to and not reset, so
// each object serves one call of Write.
class SvgPicture {
public:
    SvgPicture(const ResultSet& results, std::ostream& out) : results_(results), mesh_(*results.mesh), svg_(out) {}

    // The magnification comes first, as it fixes the extent that the bins and the layout are
    // measured from. The caption comes before the layout, which makes the picture wide and high
    // enough for its lines, and the layout before any output, as each point goes through the frame
    // it sets.
    void Write(const char* title) {
        ChooseMagnification();
        ChooseDrawing();
        FindStressRange();
        // Before the caption, which reports an outline left out. A mapped mesh gets its outline
        // from its grid and needs no search.
        if (results_.gridX == 0) FindBoundaryEdges();
        ComposeCaption();
        Layout(title ? title : "");
        WriteHeader(title ? title : "");
        WriteCells();
        WriteOutline();
        WriteColourBar();
        WriteCaption();
        svg_.Text() += "</svg>\n";
        svg_.Flush();
    }

private:
    // A polygon per element; per block of neighbouring elements of a mapped mesh; or per square of
    // a grid laid over any other mesh.
    enum class Drawing { Elements, Blocks, Bins };

    // Where the node is drawn, the displacement enlarged. Right only once ChooseMagnification has
    // run; without displacements it is the node's own place.
    Point Deformed(int node) const {
        Point p = mesh_.nodes[node];
        if (results_.displacements) {
            p.x += magnification_ * (*results_.displacements)[2 * node];
            p.y += magnification_ * (*results_.displacements)[2 * node + 1];
        }
        return p;
    }

    // NaN when there is no stress to show.
    double ElementVonMises(std::size_t element) const {
        if (!results_.stresses) return std::numeric_limits<double>::quiet_NaN();
        return results_.stresses->centroid[element].VonMises();
    }

    // Scales the displacements so that the largest is drawn as a tenth of the model's larger side,
    // then finds the box that both shapes fill.
    void ChooseMagnification() {
        for (const Point& p : mesh_.nodes) undeformed_.Add(p);
        double largest = 0;
        if (results_.displacements) {
            const std::vector<double>& u = *results_.displacements;
            for (std::size_t node = 0; node < mesh_.nodes.size(); ++node) {
                const double length = std::sqrt(u[2 * node] * u[2 * node] + u[2 * node + 1] * u[2 * node + 1]);
                // Stopped here because std::max would pass over a NaN unnoticed, and an infinite
                // length would make the magnification zero.
                if (!std::isfinite(length)) throw std::runtime_error("SVG picture: a displacement is not finite");
                largest = std::max(largest, length);
            }
        }
        const double side = std::max(undeformed_.Width(), undeformed_.Height());
        // A model 2 m long whose largest displacement is 0.0004 m gets 0.1 x 2 / 0.0004 = 500.
        // Where nothing moves, or the model has no size, the factor stays 1 and nothing is divided
        // by zero.
        magnification_ = (largest > 0 && side > 0) ? DeformationShare * side / largest : 1;
        // Begins with the undeformed box, since the dashed outline is drawn there and must fit in
        // the picture too.
        extent_ = undeformed_;
        for (std::size_t node = 0; node < mesh_.nodes.size(); ++node) extent_.Add(Deformed(static_cast<int>(node)));
    }

    void ChooseDrawing() {
        const std::size_t elements = mesh_.ElementCount();
        // A mesh of exactly 20000 elements is still drawn element by element.
        if (elements <= MaxDrawnCells) {
            drawing_ = Drawing::Elements;
            drawnCells_ = elements;
            return;
        }
        if (results_.gridX > 0) {
            drawing_ = Drawing::Blocks;
            // A side with fewer elements than the limit keeps them all, so no block is empty: 50 x
            // 1000 elements become 50 x 100 blocks.
            blocksX_ = std::min(results_.gridX, MaxBlocksPerSide);
            blocksY_ = std::min(results_.gridY, MaxBlocksPerSide);
            drawnCells_ = static_cast<std::size_t>(blocksX_ * blocksY_);
            return;
        }
        drawing_ = Drawing::Bins;
        const double width = extent_.Width();
        const double height = extent_.Height();
        const double larger = std::max(width, height);
        // The larger side gets 100 bins and the other its proportion, which keeps them about
        // square: an extent of 4 by 1 gives 100 x 25. A very thin model still gets one bin across.
        blocksX_ = larger > 0 ? std::max<std::int64_t>(1, std::llround(MaxBlocksPerSide * width / larger)) : 1;
        blocksY_ = larger > 0 ? std::max<std::int64_t>(1, std::llround(MaxBlocksPerSide * height / larger)) : 1;
        drawnCells_ = static_cast<std::size_t>(blocksX_ * blocksY_);
    }

    // Taken over the elements even when blocks or bins are drawn. Those show the largest of their
    // elements' values, so their colours stay within this range.
    void FindStressRange() {
        if (!results_.stresses) return;
        for (std::size_t element = 0; element < mesh_.ElementCount(); ++element) {
            const double value = ElementVonMises(element);
            // One infinite value would flatten the whole scale. The element is left out of the
            // range and drawn grey.
            if (!std::isfinite(value)) continue;
            stressMin_ = std::min(stressMin_, value);
            stressMax_ = std::max(stressMax_, value);
        }
        // With no finite value the limits are still inside out, this is false, and the picture has
        // grey cells and no colour bar.
        hasStressRange_ = stressMin_ <= stressMax_;
    }

    // Sets the frame and the places of bar and caption. For an extent of 2 by 1 the scale is 300,
    // the plot 624 wide and 352 high, the bar starts at x = 684, and the caption area at y = 388.
    void Layout(const char* title) {
        const double larger = std::max(extent_.Width(), extent_.Height());
        frame_.scale = larger > 0 ? PlotSizePx / larger : 1;
        frame_.modelMinX = extent_.Empty() ? 0 : extent_.minX;
        frame_.modelMinY = extent_.Empty() ? 0 : extent_.minY;
        const double plotWidth = extent_.Width() * frame_.scale + 2 * PlotPaddingPx;
        // Not less than the colour bar with its heading needs, so a flat model does not push the
        // bar into the caption.
        const double plotHeight = std::max(extent_.Height() * frame_.scale + 2 * PlotPaddingPx,
                                           ColourBarHeadingPx + ColourBarHeightPx + 2 * PlotPaddingPx);
        const double plotTop = TitleHeightPx;
        // Bottom is the pixel of the model's lowest point, so half the model's height is added to
        // the plot's middle. In the example above it is 36 + (352 + 300) / 2 = 362, which leaves
        // 26 pixels both above and below the model.
        frame_.left = MarginPx + PlotPaddingPx;
        // Centre the model vertically in the plot area.
        frame_.bottom = plotTop + (plotHeight + extent_.Height() * frame_.scale) / 2;
        barLeft_ = MarginPx + plotWidth + ColourBarGapPx;
        barTop_ = plotTop + PlotPaddingPx + ColourBarHeadingPx;
        captionTop_ = plotTop + plotHeight;
        // Wide enough for the text too, at a rough average glyph width.
        double textWidth = static_cast<double>(std::strlen(title)) * TitleFontPx;
        // Held as characters times font size; the glyph share is applied once, below. Lengths are
        // in bytes, so a UTF-8 character of several bytes counts more than once and only widens
        // the picture. A title of 60 characters takes 60 x 18 x 0.6 = 648 pixels.
        for (const std::string& line : caption_)
            textWidth = std::max(textWidth, static_cast<double>(line.size()) * CaptionFontPx);
        width_ = std::ceil(std::max(barLeft_ + ColourBarAreaWidthPx, MarginPx + GlyphWidthShare * textWidth) +
                           MarginPx);
        // The caption must be complete by now, as each of its lines adds 16 pixels.
        height_ = std::ceil(captionTop_ + static_cast<double>(caption_.size()) * CaptionLinePx + MarginPx);
        // The average cell side is taken as 600 divided by the root of the count: 5625 elements
        // give exactly 8 pixels and still get their edges, while one more element turns them off.
        showEdges_ = drawing_ == Drawing::Elements && drawnCells_ > 0 &&
                     PlotSizePx / std::sqrt(static_cast<double>(drawnCells_)) >= MinEdgeCellPx;
    }

    // Leaves the svg element open; Write closes it after the last part. The width and height were
    // rounded up to whole pixels, so printing them without decimals loses nothing.
    void WriteHeader(const char* title) {
        std::string& t = svg_.Text();
        t += "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"";
        AppendFixed(t, width_, 0);
        t += "\" height=\"";
        AppendFixed(t, height_, 0);
        t += "\" viewBox=\"0 0 ";
        AppendFixed(t, width_, 0);
        t += ' ';
        AppendFixed(t, height_, 0);
        t += "\" font-family=\"sans-serif\" font-size=\"14\">\n";
        t += "<rect width=\"100%\" height=\"100%\" fill=\"#ffffff\"/>\n";
        t += "<text class=\"title\" x=\"";
        AppendFixed(t, MarginPx, 0);
        t += "\" y=\"24\" font-size=\"";
        AppendFixed(t, TitleFontPx, 0);
        t += "\">";
        AppendEscaped(t, title);
        t += "</text>\n";
    }

    // Grey stands for a value that is missing or not finite. When all values are equal there is no
    // range to divide by, and the middle colour is used, the one WriteColourBar then fills its bar
    // with.
    std::array<char, 8> FillFor(double vonMises) const {
        if (!hasStressRange_ || !std::isfinite(vonMises)) {
            std::array<char, 8> grey{};
            std::memcpy(grey.data(), NoStressColour, 8);
            return grey;
        }
        const double range = stressMax_ - stressMin_;
        return ViridisColour(range > 0 ? (vonMises - stressMin_) / range : 0.5);
    }

    // Opens the polygon and its points attribute: the caller adds the points with spaces between
    // them, then calls EndPolygon.
    void BeginPolygon(double vonMises) {
        const std::array<char, 8> fill = FillFor(vonMises);
        std::string& t = svg_.Text();
        t += "<polygon fill=\"";
        t += fill.data();
        // With edges shown, the polygon names no stroke and takes the one set on the group round
        // it.
        if (!showEdges_) {
            // Stroked in its own colour so neighbouring cells leave no hairline gaps.
            t += "\" stroke=\"";
            t += fill.data();
        }
        t += "\" points=\"";
    }

    // The one place where cells are flushed, so each way of drawing them streams as it goes.
    void EndPolygon() {
        svg_.Text() += "\"/>\n";
        svg_.MaybeFlush();
    }

    void WriteCells() {
        std::string& t = svg_.Text();
        t += "<g class=\"cells\" stroke-linejoin=\"round\"";
        if (showEdges_) {
            t += " stroke=\"";
            t += CellEdgeColour;
            t += "\" stroke-width=\"0.5\"";
        } else {
            // Wide enough to cover the anti-aliased seams between cells.
            t += " stroke-width=\"1\"";
        }
        t += ">\n";
        // Each of these writes its polygons into the group opened above, whose stroke settings
        // they inherit.
        switch (drawing_) {
        case Drawing::Elements: WriteElements(); break;
        case Drawing::Blocks: WriteBlocks(); break;
        case Drawing::Bins: WriteBins(); break;
        }
        svg_.Text() += "</g>\n";
    }

    void WriteElements() {
        // Eight-node cells go corner, mid-side, corner, ... so curved edges show.
        static constexpr int Quad4Order[] = {0, 1, 2, 3};
        // Nodes 0 to 3 are the corners and 4 to 7 the mid-sides, node 4 between corners 0 and 1;
        // the walk round the element alternates the two.
        static constexpr int Quad8Order[] = {0, 4, 1, 5, 2, 6, 3, 7};
        const bool quad8 = mesh_.shape == ElementShape::Quad8;
        const int* order = quad8 ? Quad8Order : Quad4Order;
        const int count = quad8 ? 8 : 4;
        for (std::size_t element = 0; element < mesh_.ElementCount(); ++element) {
            BeginPolygon(ElementVonMises(element));
            const int* nodes = mesh_.ElementNodes(element);
            for (int k = 0; k < count; ++k) {
                if (k) svg_.Text() += ' ';
                svg_.Point(frame_, Deformed(nodes[order[k]]));
            }
            EndPolygon();
        }
    }

    // First element column (or row) of block b when `elements` are split
    // into `blocks` nearly equal runs.
    static std::int64_t BlockStart(std::int64_t b, std::int64_t elements, std::int64_t blocks) {
        // Whole-number division spreads the remainder: 250 columns in 100 blocks start at 0, 2, 5,
        // 7 and so on, in runs of two or three. b = blocks gives `elements`, the end of the last
        // run. With as many blocks as elements the result is b itself, which the lattice outline
        // relies on.
        return b * elements / blocks;
    }

    // The elements of a mapped mesh are numbered row by row, i running fastest.
    int CornerNode(std::int64_t i, std::int64_t j, int corner) const {
        return mesh_.ElementNodes(static_cast<std::size_t>(j * results_.gridX + i))[corner];
    }

    // The deformed or undeformed node at lattice corner (ci, cj), 0 <= ci <= gridX.
    int LatticeNode(std::int64_t ci, std::int64_t cj) const {
        // There is one more line of corners than of elements, so the last line is read from the
        // far side of the last element: with gridX = 3, corner (3, 0) is corner 1 of element 2.
        const std::int64_t i = std::min(ci, results_.gridX - 1);
        const std::int64_t j = std::min(cj, results_.gridY - 1);
        const bool right = ci == results_.gridX;
        const bool top = cj == results_.gridY;
        // Corners 0..3 counter-clockwise from the bottom-left.
        const int corner = top ? (right ? 2 : 3) : (right ? 1 : 0);
        return CornerNode(i, j, corner);
    }

    // Finds each block's largest stress in one pass over the elements, then draws each block as a
    // quadrilateral through its four outer corner nodes. Nodes inside a block do not show in its
    // shape.
    void WriteBlocks() {
        const std::int64_t gx = results_.gridX;
        const std::int64_t gy = results_.gridY;
        // The block of each column and row, worked out once, so that the pass over the elements
        // looks it up and does not divide.
        std::vector<std::int64_t> columnBlock(static_cast<std::size_t>(gx));
        std::vector<std::int64_t> rowBlock(static_cast<std::size_t>(gy));
        for (std::int64_t b = 0; b < blocksX_; ++b)
            for (std::int64_t i = BlockStart(b, gx, blocksX_); i < BlockStart(b + 1, gx, blocksX_); ++i)
                columnBlock[static_cast<std::size_t>(i)] = b;
        for (std::int64_t b = 0; b < blocksY_; ++b)
            for (std::int64_t j = BlockStart(b, gy, blocksY_); j < BlockStart(b + 1, gy, blocksY_); ++j)
                rowBlock[static_cast<std::size_t>(j)] = b;
        // Minus infinity marks a block without a finite stress so far; one that stays so is drawn
        // grey.
        std::vector<double> blockMax(drawnCells_, -std::numeric_limits<double>::infinity());
        if (results_.stresses) {
            for (std::int64_t j = 0; j < gy; ++j) {
                double* row = blockMax.data() + rowBlock[static_cast<std::size_t>(j)] * blocksX_;
                for (std::int64_t i = 0; i < gx; ++i) {
                    const double value = ElementVonMises(static_cast<std::size_t>(j * gx + i));
                    if (!std::isfinite(value)) continue;
                    double& block = row[columnBlock[static_cast<std::size_t>(i)]];
                    block = std::max(block, value);
                }
            }
        }
        for (std::int64_t bj = 0; bj < blocksY_; ++bj) {
            // A block ends where the next one starts, so neighbours share their corner nodes and
            // meet without a gap even when deformed.
            const std::int64_t j0 = BlockStart(bj, gy, blocksY_);
            const std::int64_t j1 = BlockStart(bj + 1, gy, blocksY_);
            for (std::int64_t bi = 0; bi < blocksX_; ++bi) {
                const std::int64_t i0 = BlockStart(bi, gx, blocksX_);
                const std::int64_t i1 = BlockStart(bi + 1, gx, blocksX_);
                const double value = blockMax[static_cast<std::size_t>(bj * blocksX_ + bi)];
                BeginPolygon(std::isfinite(value) ? value : std::numeric_limits<double>::quiet_NaN());
                // Round the block in order, from its lower left corner; taking the corners
                // crosswise would draw a bow tie.
                svg_.Point(frame_, Deformed(LatticeNode(i0, j0)));
                svg_.Text() += ' ';
                svg_.Point(frame_, Deformed(LatticeNode(i1, j0)));
                svg_.Text() += ' ';
                svg_.Point(frame_, Deformed(LatticeNode(i1, j1)));
                svg_.Text() += ' ';
                svg_.Point(frame_, Deformed(LatticeNode(i0, j1)));
                EndPolygon();
            }
        }
    }

    // Which of `bins` equal parts of [0, 1] holds the fraction.
    static std::int64_t BinOf(double fraction, std::int64_t bins) {
        // The last bin includes its upper end: of 25 bins, 0.5 falls in bin 12, while 1 gives 25
        // and is brought back to 24.
        const auto bin = static_cast<std::int64_t>(fraction * static_cast<double>(bins));
        return std::clamp<std::int64_t>(bin, 0, bins - 1);
    }

    // A large mesh that is not mapped: element centres (deformed) are
    // gathered into a grid of bins over the picture, each drawn as a square.
    void WriteBins() {
        // A model with no width would make the fractions below 0 / 0. The smallest normal number
        // makes them 0, and its elements fall in the first bin.
        const double width = std::max(extent_.Width(), std::numeric_limits<double>::min());
        const double height = std::max(extent_.Height(), std::numeric_limits<double>::min());
        std::vector<double> binMax(drawnCells_, -std::numeric_limits<double>::infinity());
        // Kept apart from the maxima: a bin whose elements have no finite stress is drawn grey,
        // while a bin without elements is left out, so holes in the mesh show as far as the bins
        // resolve them.
        std::vector<unsigned char> occupied(drawnCells_, 0);
        // Eight-node elements, too, are placed by the mean of their four corners.
        const int corners = 4;
        for (std::size_t element = 0; element < mesh_.ElementCount(); ++element) {
            const int* nodes = mesh_.ElementNodes(element);
            Point centre;
            for (int k = 0; k < corners; ++k) {
                const Point p = Deformed(nodes[k]);
                centre.x += p.x / corners;
                centre.y += p.y / corners;
            }
            const std::int64_t bi = BinOf((centre.x - extent_.minX) / width, blocksX_);
            const std::int64_t bj = BinOf((centre.y - extent_.minY) / height, blocksY_);
            const std::size_t bin = static_cast<std::size_t>(bj * blocksX_ + bi);
            occupied[bin] = 1;
            const double value = ElementVonMises(element);
            if (std::isfinite(value)) binMax[bin] = std::max(binMax[bin], value);
        }
        for (std::int64_t bj = 0; bj < blocksY_; ++bj) {
            for (std::int64_t bi = 0; bi < blocksX_; ++bi) {
                const std::size_t bin = static_cast<std::size_t>(bj * blocksX_ + bi);
                if (!occupied[bin]) continue;
                // Each side is computed from its index and not by adding up bin widths, so one
                // square's right side is the same number as the next one's left.
                const double x0 = extent_.minX + width * static_cast<double>(bi) / static_cast<double>(blocksX_);
                const double x1 = extent_.minX + width * static_cast<double>(bi + 1) / static_cast<double>(blocksX_);
                const double y0 = extent_.minY + height * static_cast<double>(bj) / static_cast<double>(blocksY_);
                const double y1 = extent_.minY + height * static_cast<double>(bj + 1) / static_cast<double>(blocksY_);
                BeginPolygon(std::isfinite(binMax[bin]) ? binMax[bin] : std::numeric_limits<double>::quiet_NaN());
                svg_.Point(frame_, {x0, y0});
                svg_.Text() += ' ';
                svg_.Point(frame_, {x1, y0});
                svg_.Text() += ' ';
                svg_.Point(frame_, {x1, y1});
                svg_.Text() += ' ';
                svg_.Point(frame_, {x0, y1});
                EndPolygon();
            }
        }
    }

    // Leaves the path's d attribute open; both outline writers fill and close it.
    void BeginOutline() {
        std::string& t = svg_.Text();
        t += "<path class=\"undeformed\" fill=\"none\" stroke=\"";
        t += OutlineColour;
        t += "\" stroke-width=\"1\" stroke-dasharray=\"6,4\" d=\"";
    }

    // Comes after the cells so that the dashes lie on top of them.
    void WriteOutline() {
        if (mesh_.ElementCount() == 0) return;
        if (results_.gridX > 0) {
            WriteLatticeOutline();
        } else {
            WriteBoundaryEdges();
        }
    }

    // One closed path round a mapped mesh, through the corners of the drawn
    // cells (every element, or every block).
    void WriteLatticeOutline() {
        const std::int64_t gx = results_.gridX;
        const std::int64_t gy = results_.gridY;
        // Steps along the block corners when blocks are drawn, so the outline has the same
        // coarseness as the cells.
        const std::int64_t stepsX = drawing_ == Drawing::Blocks ? blocksX_ : gx;
        const std::int64_t stepsY = drawing_ == Drawing::Blocks ? blocksY_ : gy;
        std::vector<std::array<std::int64_t, 2>> corners;
        // Bottom, right, top, then left, the last two backwards. Each side leaves out its end
        // corner, which the next side starts with, so none comes twice: 3 x 2 steps give 3 + 2 + 3
        // + 2 = 10 corners.
        for (std::int64_t s = 0; s < stepsX; ++s) corners.push_back({BlockStart(s, gx, stepsX), 0});
        for (std::int64_t s = 0; s < stepsY; ++s) corners.push_back({gx, BlockStart(s, gy, stepsY)});
        for (std::int64_t s = stepsX; s > 0; --s) corners.push_back({BlockStart(s, gx, stepsX), gy});
        for (std::int64_t s = stepsY; s > 0; --s) corners.push_back({0, BlockStart(s, gy, stepsY)});
        BeginOutline();
        for (std::size_t k = 0; k < corners.size(); ++k) {
            // The first corner moves the pen and the others draw lines; the Z after the loop draws
            // the last stretch back to the start.
            svg_.Text() += k ? " L" : "M";
            svg_.Point(frame_, mesh_.nodes[LatticeNode(corners[k][0], corners[k][1])]);
            svg_.MaybeFlush();
        }
        svg_.Text() += " Z\"/>\n";
    }

    // Any other mesh: the element edges that belong to one element only.
    void FindBoundaryEdges() {
        const bool quad8 = mesh_.shape == ElementShape::Quad8;
        std::vector<Edge> edges;
        // Four sides per element, shared ones listed twice, so the vector does not grow while it
        // is filled.
        edges.reserve(4 * mesh_.ElementCount());
        for (std::size_t element = 0; element < mesh_.ElementCount(); ++element) {
            const int* nodes = mesh_.ElementNodes(element);
            for (int side = 0; side < 4; ++side) {
                const int a = nodes[side];
                const int b = nodes[(side + 1) % 4];
                const std::uint64_t low = static_cast<std::uint32_t>(std::min(a, b));
                const std::uint64_t high = static_cast<std::uint32_t>(std::max(a, b));
                // The key is the same whichever way the side is walked: 3 to 7 and 7 to 3 both
                // give 7 in the upper half and 3 in the lower. The direction is kept beside it, as
                // the chaining in WriteBoundaryEdges needs it.
                edges.push_back({(high << 32) | low, a, quad8 ? nodes[4 + side] : -1, b});
            }
        }
        // Brings the copies of a shared side together. Their order among themselves does not
        // matter, as a side that has a copy is dropped whole.
        std::sort(edges.begin(), edges.end(), [](const Edge& l, const Edge& r) { return l.key < r.key; });
        std::vector<Edge>& boundary = boundary_;
        for (std::size_t k = 0; k < edges.size();) {
            std::size_t end = k + 1;
            while (end < edges.size() && edges[end].key == edges[k].key) ++end;
            // A run of one is a side that no other element has. Longer runs lie inside the mesh.
            if (end == k + 1) boundary.push_back(edges[k]);
            k = end;
        }
        // The flag goes to the caption, and the emptied list makes WriteBoundaryEdges draw
        // nothing.
        if (boundary.size() > MaxOutlineSegments) {
            outlineOmitted_ = true;
            boundary.clear();
        }
    }

    void WriteBoundaryEdges() {
        if (boundary_.empty()) return;
        std::vector<Edge>& boundary = boundary_;
        // Chained into paths (the body lies left of each edge, so one edge's
        // end is the next one's start) so that the dashes run on round corners.
        std::sort(boundary.begin(), boundary.end(), [](const Edge& l, const Edge& r) { return l.from < r.from; });
        std::vector<unsigned char> used(boundary.size(), 0);
        // An edge that starts at the node and is not drawn yet, found by binary search in the
        // sorted list. Several can start at one node, where two parts of the outline touch, hence
        // the walk over equal starts. The list's size means none is left and ends the chain.
        auto nextFrom = [&](int node) -> std::size_t {
            auto it = std::lower_bound(boundary.begin(), boundary.end(), node,
                                       [](const Edge& e, int n) { return e.from < n; });
            for (; it != boundary.end() && it->from == node; ++it) {
                const std::size_t k = static_cast<std::size_t>(it - boundary.begin());
                if (!used[k]) return k;
            }
            return boundary.size();
        };
        BeginOutline();
        // Each pass begins a new closed or open stretch of the same path, so holes and separate
        // pieces each get their own.
        for (std::size_t first = 0; first < boundary.size(); ++first) {
            if (used[first]) continue;
            svg_.Text() += " M";
            svg_.Point(frame_, mesh_.nodes[boundary[first].from]);
            for (std::size_t k = first; k < boundary.size(); k = nextFrom(boundary[k].to)) {
                // Marked before the search for the next edge, so each edge is drawn once and the
                // chain must come to an end.
                used[k] = 1;
                const Edge& edge = boundary[k];
                if (edge.middle >= 0) {
                    svg_.Text() += " L";
                    svg_.Point(frame_, mesh_.nodes[edge.middle]);
                }
                // Back at the start: Z draws the last line, so the point is not written again.
                // Edges 0-1, 1-2, 2-3 and 3-0 give M at 0, L to 1, 2 and 3, then Z.
                if (edge.to == boundary[first].from) {
                    svg_.Text() += " Z";
                    break;
                }
                svg_.Text() += " L";
                svg_.Point(frame_, mesh_.nodes[edge.to]);
                svg_.MaybeFlush();
            }
        }
        svg_.Text() += "\"/>\n";
    }

    void WriteColourBar() {
        if (!hasStressRange_) return;
        std::string& t = svg_.Text();
        t += "<g class=\"colour-bar\">\n<text x=\"";
        AppendFixed(t, barLeft_, CoordinateDecimals);
        t += "\" y=\"";
        AppendFixed(t, barTop_ - ColourBarHeadingPx / 2, CoordinateDecimals);
        t += "\">von Mises stress (MPa)</text>\n";
        // Low at the bottom: the gradient runs from y = 1 up to y = 0.
        t += "<defs><linearGradient id=\"viridis\" x1=\"0\" y1=\"1\" x2=\"0\" y2=\"0\">";
        // The table's own stops, evenly spaced, with colours from the function that fills the
        // cells, so bar and cells agree.
        for (std::size_t k = 0; k < Viridis.size(); ++k) {
            const double offset = static_cast<double>(k) / static_cast<double>(Viridis.size() - 1);
            t += "<stop offset=\"";
            AppendFixed(t, offset, 4);
            t += "\" stop-color=\"";
            t += ViridisColour(offset).data();
            t += "\"/>";
        }
        t += "</linearGradient></defs>\n<rect x=\"";
        AppendFixed(t, barLeft_, CoordinateDecimals);
        t += "\" y=\"";
        AppendFixed(t, barTop_, CoordinateDecimals);
        t += "\" width=\"";
        AppendFixed(t, ColourBarWidthPx, CoordinateDecimals);
        t += "\" height=\"";
        AppendFixed(t, ColourBarHeightPx, CoordinateDecimals);
        t += "\" fill=\"";
        // ViridisColour returns a temporary array, which lasts to the end of this statement, and
        // the string has copied its text by then. A single value gets the flat middle colour, as
        // its cells do.
        t += stressMax_ > stressMin_ ? "url(#viridis)" : ViridisColour(0.5).data();
        t += "\" stroke=\"#000000\" stroke-width=\"0.5\"/>\n";

        const double minMpa = stressMin_ / PascalsPerMegapascal;
        const double maxMpa = stressMax_ / PascalsPerMegapascal;
        // With one value there is nothing to spread the labels over: a single one stands at half
        // height.
        const int labels = stressMax_ > stressMin_ ? ColourBarLabels : 1;
        // Enough decimals to tell neighbouring labels apart.
        int decimals = 0;
        // From 0 to 100 MPa the step is 25, its logarithm rounds down to 1, and no decimals are
        // needed. From 0 to 1 MPa the step is 0.25, which gives -1 and so two decimals: 0.00,
        // 0.25, 0.50.
        if (labels > 1) {
            const double step = (maxMpa - minMpa) / (labels - 1);
            decimals = std::clamp(1 - static_cast<int>(std::floor(std::log10(step))), 0, 9);
        } else if (maxMpa != 0) {
            // About four figures of the one value: 12.34 gives 3 - 1 = 2 decimals. Zero has no
            // logarithm and keeps none.
            decimals = std::clamp(3 - static_cast<int>(std::floor(std::log10(std::fabs(maxMpa)))), 0, 9);
        }
        for (int k = 0; k < labels; ++k) {
            const double fraction = labels > 1 ? static_cast<double>(k) / (labels - 1) : 0.5;
            // The last label takes the maximum itself, so rounding in the sum cannot alter it. The
            // single label is also the last.
            const double value = k == labels - 1 ? maxMpa : minMpa + fraction * (maxMpa - minMpa);
            // Fraction 0 is the bar's lower end, 300 pixels below its top, to match the gradient.
            const double y = barTop_ + ColourBarHeightPx * (1 - fraction);
            t += "<line x1=\"";
            AppendFixed(t, barLeft_ + ColourBarWidthPx, CoordinateDecimals);
            t += "\" x2=\"";
            AppendFixed(t, barLeft_ + ColourBarWidthPx + 5, CoordinateDecimals);
            t += "\" y1=\"";
            AppendFixed(t, y, CoordinateDecimals);
            t += "\" y2=\"";
            AppendFixed(t, y, CoordinateDecimals);
            t += "\" stroke=\"#000000\"/>\n<text class=\"colour-bar-label\" x=\"";
            AppendFixed(t, barLeft_ + ColourBarWidthPx + 8, CoordinateDecimals);
            t += "\" y=\"";
            // Text is placed by its baseline, so it is lowered a little to stand level with its
            // tick.
            AppendFixed(t, y + 5, CoordinateDecimals);
            t += "\">";
            AppendFixed(t, value, decimals);
            t += "</text>\n";
        }
        t += "</g>\n";
    }

    // The lines under the picture: magnification, what is drawn, what the
    // colours mean.
    void ComposeCaption() {
        // Makes three lines whatever the results hold, kept in caption_ because Layout must
        // measure them before WriteCaption can place them.
        std::string line;
        if (results_.displacements) {
            line = "deformation x ";
            AppendThreeFigures(line, magnification_);
        } else {
            line = "undeformed mesh (no displacements)";
        }
        // Known only after FindBoundaryEdges has run.
        if (outlineOmitted_) line += "; undeformed outline left out (too many boundary edges)";
        caption_.push_back(line);

        line.clear();
        switch (drawing_) {
        case Drawing::Elements:
            AppendInteger(line, static_cast<std::int64_t>(mesh_.ElementCount()));
            line += " elements";
            break;
        case Drawing::Blocks:
            line = "drawn as ";
            AppendInteger(line, blocksX_);
            line += 'x';
            AppendInteger(line, blocksY_);
            line += " blocks of the ";
            AppendInteger(line, results_.gridX);
            line += 'x';
            AppendInteger(line, results_.gridY);
            line += " mesh";
            break;
        case Drawing::Bins:
            line = "drawn as ";
            AppendInteger(line, blocksX_);
            line += 'x';
            AppendInteger(line, blocksY_);
            line += " squares gathering the centres of the ";
            AppendInteger(line, static_cast<std::int64_t>(mesh_.ElementCount()));
            line += " elements";
            break;
        }
        caption_.push_back(line);

        if (!results_.stresses) {
            caption_.push_back("no stresses");
        } else if (drawing_ == Drawing::Elements) {
            caption_.push_back("colour: von Mises stress at the element centre");
        } else {
            caption_.push_back(drawing_ == Drawing::Blocks
                                   ? "colour: the largest element-centre von Mises stress in each block"
                                   : "colour: the largest element-centre von Mises stress in each square");
        }
    }

    void WriteCaption() {
        std::string& t = svg_.Text();
        for (std::size_t k = 0; k < caption_.size(); ++k) {
            t += "<text class=\"caption\" x=\"";
            AppendFixed(t, MarginPx, 0);
            t += "\" y=\"";
            // The first baseline lies one line below the plot; in the 2 by 1 example the three
            // come at 404, 420 and 436, in a picture 456 high.
            AppendFixed(t, captionTop_ + CaptionLinePx * static_cast<double>(k + 1), CoordinateDecimals);
            t += "\" font-size=\"";
            AppendFixed(t, CaptionFontPx, 0);
            t += "\">";
            AppendEscaped(t, caption_[k].c_str());
            t += "</text>\n";
        }
    }

    // References, not copies: the results and their mesh must outlive the picture.
    const ResultSet& results_;
    const Mesh& mesh_;
    SvgText svg_;
    double magnification_ = 1;
    Bounds undeformed_;
    Bounds extent_;  // undeformed and deformed together
    Drawing drawing_ = Drawing::Elements;
    std::size_t drawnCells_ = 0;
    std::int64_t blocksX_ = 0;
    std::int64_t blocksY_ = 0;
    bool hasStressRange_ = false;
    // Inside out until FindStressRange meets a finite value, and not to be divided by or printed
    // unless hasStressRange_ holds.
    double stressMin_ = std::numeric_limits<double>::infinity();
    double stressMax_ = -std::numeric_limits<double>::infinity();
    PixelFrame frame_;
    bool showEdges_ = false;
    bool outlineOmitted_ = false;
    std::vector<std::string> caption_;
    struct Edge {
        std::uint64_t key;  // the two corner nodes, either way round
        // The start corner in the element's own order round its sides. It must not be swapped with
        // `to`, or edges no longer chain end to start.
        int from;
        int middle;  // -1 for four-node elements
        int to;
    };
    std::vector<Edge> boundary_;  // undeformed outline of a mesh that is not mapped
    double barLeft_ = 0;
    double barTop_ = 0;
    double captionTop_ = 0;
    double width_ = 0;
    double height_ = 0;
};

}  // namespace

// Throws before anything is written when the results do not fit together; a failing stream is
// reported only after the whole file has been tried.
void WriteVtu(std::ostream& out, const ResultSet& results) {
    CheckResults(results);
    const Mesh& mesh = *results.mesh;
    const std::uint64_t nodes = mesh.nodes.size();
    const std::uint64_t elements = mesh.ElementCount();

    // In the order they appear in the header, which is also their order in
    // the appended block.
    std::vector<VtuArray> pointData;
    std::vector<VtuArray> cellData;
    if (results.displacements)
        pointData.push_back({VtuContent::Displacement, "displacement", VtkType::Float64, 3, 3 * nodes});
    if (results.stresses) {
        // The stress names are the same for points and cells; the file keeps them apart by
        // section, and the content says which vector to read.
        pointData.push_back({VtuContent::NodalSx, "SX", VtkType::Float64, 1, nodes});
        pointData.push_back({VtuContent::NodalSy, "SY", VtkType::Float64, 1, nodes});
        pointData.push_back({VtuContent::NodalSxy, "SXY", VtkType::Float64, 1, nodes});
        pointData.push_back({VtuContent::NodalSeqv, "SEQV", VtkType::Float64, 1, nodes});
        cellData.push_back({VtuContent::CentroidSx, "SX", VtkType::Float64, 1, elements});
        cellData.push_back({VtuContent::CentroidSy, "SY", VtkType::Float64, 1, elements});
        cellData.push_back({VtuContent::CentroidSxy, "SXY", VtkType::Float64, 1, elements});
        cellData.push_back({VtuContent::CentroidSeqv, "SEQV", VtkType::Float64, 1, elements});
    }
    const VtuArray points{VtuContent::Points, "Points", VtkType::Float64, 3, 3 * nodes};
    const std::vector<VtuArray> cells = {
        {VtuContent::Connectivity, "connectivity", VtkType::Int64, 1, mesh.connectivity.size()},
        {VtuContent::Offsets, "offsets", VtkType::Int64, 1, elements},
        {VtuContent::Types, "types", VtkType::UInt8, 1, elements}};

    std::uint64_t offset = 0;
    // Gives an array its place in the appended block and moves on past it, so it must be called
    // once per array, in the order the data is written. For 10 nodes the displacements start at 0
    // and take 8 + 240 bytes, SX starts at 248 and takes 88, SY starts at 336.
    auto placeNext = [&offset](const VtuArray& array) {
        const std::uint64_t at = offset;
        offset += sizeof(std::uint64_t) + array.values * BytesOf(array.type);
        return at;
    };

    std::string xml =
        "<?xml version=\"1.0\"?>\n"
        "<VTKFile type=\"UnstructuredGrid\" version=\"1.0\" byte_order=\"LittleEndian\" header_type=\"UInt64\">\n"
        "  <UnstructuredGrid>\n"
        "    <Piece NumberOfPoints=\"" + Decimal(nodes) + "\" NumberOfCells=\"" + Decimal(elements) + "\">\n";
    const char* arrayIndent = "        ";
    // A section without arrays is left out, as is any attribute naming an array the file does not
    // have.
    if (!pointData.empty()) {
        xml += "      <PointData";
        if (results.stresses) xml += " Scalars=\"SEQV\"";
        if (results.displacements) xml += " Vectors=\"displacement\"";
        xml += ">\n";
        for (const VtuArray& array : pointData) AppendDataArray(xml, array, placeNext(array), arrayIndent);
        xml += "      </PointData>\n";
    }
    if (!cellData.empty()) {
        xml += "      <CellData Scalars=\"SEQV\">\n";
        for (const VtuArray& array : cellData) AppendDataArray(xml, array, placeNext(array), arrayIndent);
        xml += "      </CellData>\n";
    }
    xml += "      <Points>\n";
    AppendDataArray(xml, points, placeNext(points), arrayIndent);
    xml += "      </Points>\n      <Cells>\n";
    for (const VtuArray& array : cells) AppendDataArray(xml, array, placeNext(array), arrayIndent);
    // The underscore marks where the raw data begins, and offsets count from the byte after it:
    // nothing may be added behind it.
    xml += "      </Cells>\n    </Piece>\n  </UnstructuredGrid>\n  <AppendedData encoding=\"raw\">\n   _";
    out.write(xml.data(), static_cast<std::streamsize>(xml.size()));

    LittleEndianWriter writer(out);
    auto writeArray = [&](const VtuArray& array) {
        // The length in bytes of the values that follow, not counting these eight bytes; placeNext
        // adds them for each array.
        writer.UInt64(array.values * BytesOf(array.type));
        WriteArrayValues(writer, array, results);
    };
    // The same four groups in the same order as in the header. A change to one sequence must be
    // made in the other, or the offsets name the wrong arrays.
    for (const VtuArray& array : pointData) writeArray(array);
    for (const VtuArray& array : cellData) writeArray(array);
    writeArray(points);
    for (const VtuArray& array : cells) writeArray(array);
    // The closing tags go straight to the stream, so what the writer still holds must go out
    // before them.
    writer.Flush();

    static const char closing[] = "\n  </AppendedData>\n</VTKFile>\n";
    // One byte less than the array, to leave out its terminator.
    out.write(closing, sizeof closing - 1);
    // A stream that has failed stays failed, so this one test also covers the earlier writes.
    if (!out) throw std::runtime_error("VTU file: the output stream failed while writing");
}

// The title may be null, which draws an empty one; it is escaped on the way out, so it may hold
// any characters.
void WriteSvg(std::ostream& out, const ResultSet& results, const char* title) {
    CheckResults(results);
    SvgPicture(results, out).Write(title);
    if (!out) throw std::runtime_error("SVG picture: the output stream failed while writing");
}

}  // namespace torlek::solver
