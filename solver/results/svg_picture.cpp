#include "results/svg_picture.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/parallel_for.h"

namespace torlek::solver {
namespace {

constexpr std::size_t OutputBufferBytes = 1 << 16;
constexpr std::size_t MaxDrawnCells = 20000;    // beyond this a mesh is drawn in blocks
constexpr std::int64_t MaxBlocksPerSide = 100;  // blocks along each side
constexpr std::int64_t ScanBlock = 65536;       // nodes or elements per block of a scan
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
constexpr double GlyphWidthShare = 0.6;  // average sans-serif glyph width / font size
constexpr int ColourBarLabels = 5;
constexpr double MinEdgeCellPx = 8;  // cells this large (on average) get their edges drawn
constexpr int CoordinateDecimals = 2;
constexpr double PascalsPerMegapascal = 1e6;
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

std::array<char, 8> ViridisColour(double t) {
    t = std::clamp(t, 0.0, 1.0);
    const double position = t * (Viridis.size() - 1);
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

void AppendInteger(std::string& text, std::int64_t value) {
    char digits[24];
    text.append(digits, std::to_chars(digits, digits + sizeof digits, value).ptr);
}

// Three significant figures, written without an exponent.
void AppendThreeFigures(std::string& text, double value) {
    if (value == 0 || !std::isfinite(value)) {
        AppendFixed(text, value, 0);
        return;
    }
    const int exponent = static_cast<int>(std::floor(std::log10(std::fabs(value))));
    const int decimals = std::max(0, 2 - exponent);
    const double unit = std::pow(10.0, exponent - 2);
    AppendFixed(text, std::round(value / unit) * unit, decimals);
    if (decimals > 0) {
        // 1.50 -> 1.5, 1.00 -> 1
        while (text.back() == '0') text.pop_back();
        if (text.back() == '.') text.pop_back();
    }
}

void AppendEscaped(std::string& text, const char* raw) {
    for (const char* c = raw; *c; ++c) {
        switch (*c) {
            case '&':
                text += "&amp;";
                break;
            case '<':
                text += "&lt;";
                break;
            case '>':
                text += "&gt;";
                break;
            case '"':
                text += "&quot;";
                break;
            case '\'':
                text += "&apos;";
                break;
            default:
                // Control characters other than tab are not allowed in XML text.
                text += (static_cast<unsigned char>(*c) < 0x20 && *c != '\t') ? ' ' : *c;
        }
    }
}

struct Bounds {
    double minX = std::numeric_limits<double>::infinity();
    double minY = std::numeric_limits<double>::infinity();
    double maxX = -std::numeric_limits<double>::infinity();
    double maxY = -std::numeric_limits<double>::infinity();
    void Add(const Point& p) {
        minX = std::min(minX, p.x);
        minY = std::min(minY, p.y);
        maxX = std::max(maxX, p.x);
        maxY = std::max(maxY, p.y);
    }
    void Add(const Bounds& other) {
        minX = std::min(minX, other.minX);
        minY = std::min(minY, other.minY);
        maxX = std::max(maxX, other.maxX);
        maxY = std::max(maxY, other.maxY);
    }
    bool Empty() const { return !(minX <= maxX); }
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
    double Y(double y) const { return bottom - (y - modelMinY) * scale; }
};

// "x,y" of a point in pixels.
void AppendPoint(std::string& text, const PixelFrame& frame, const Point& p) {
    AppendFixed(text, frame.X(p.x), CoordinateDecimals);
    text += ',';
    AppendFixed(text, frame.Y(p.y), CoordinateDecimals);
}

// Streams the picture out in chunks.
class SvgText {
  public:
    explicit SvgText(std::ostream& out) : out_(out) { text_.reserve(2 * OutputBufferBytes); }
    std::string& Text() { return text_; }
    void MaybeFlush() {
        if (text_.size() >= OutputBufferBytes) Flush();
    }
    void Flush() {
        out_.write(text_.data(), static_cast<std::streamsize>(text_.size()));
        text_.clear();
    }
    void Point(const PixelFrame& frame, const torlek::solver::Point& p) { AppendPoint(text_, frame, p); }

  private:
    std::ostream& out_;
    std::string text_;
};

class SvgPicture {
  public:
    SvgPicture(const ResultSet& results, const UniformGrid& grid, std::ostream& out)
        : results_(results), mesh_(*results.mesh), grid_(grid), svg_(out) {}

    void Write(const char* title) {
        ChooseMagnification();
        ChooseDrawing();
        FindStressRange();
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
    enum class Drawing { Elements, Blocks };

    Point Deformed(int node) const {
        Point p = mesh_.At(static_cast<std::size_t>(node));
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

    // The scans below run on every core over fixed blocks; least and largest
    // values do not depend on the order they are found in.
    void ChooseMagnification() {
        struct NodeScan {
            Bounds undeformed;
            double largest = 0;
            bool finite = true;
        };
        const std::vector<double>* u = results_.displacements;
        const std::vector<NodeScan> scans = ParallelParts(
            static_cast<std::int64_t>(mesh_.nodes.size()), ScanBlock, [&](std::int64_t first, std::int64_t last) {
                NodeScan scan;
                for (auto node = static_cast<std::size_t>(first); node < static_cast<std::size_t>(last); ++node) {
                    scan.undeformed.Add(mesh_.At(node));
                    if (!u) continue;
                    const double length = PlanarLength((*u)[2 * node], (*u)[2 * node + 1]);
                    scan.finite = scan.finite && std::isfinite(length);
                    scan.largest = std::max(scan.largest, length);
                }
                return scan;
            });
        double largest = 0;
        for (const NodeScan& scan : scans) {
            if (!scan.finite) throw std::runtime_error("SVG picture: a displacement is not finite");
            undeformed_.Add(scan.undeformed);
            largest = std::max(largest, scan.largest);
        }
        const double side = std::max(undeformed_.Width(), undeformed_.Height());
        magnification_ = (largest > 0 && side > 0) ? DeformationShare * side / largest : 1;
        extent_ = undeformed_;
        const std::vector<Bounds> deformed = ParallelParts(static_cast<std::int64_t>(mesh_.nodes.size()), ScanBlock,
                                                           [&](std::int64_t first, std::int64_t last) {
                                                               Bounds bounds;
                                                               for (std::int64_t node = first; node < last; ++node)
                                                                   bounds.Add(Deformed(static_cast<int>(node)));
                                                               return bounds;
                                                           });
        for (const Bounds& bounds : deformed) extent_.Add(bounds);
    }

    void ChooseDrawing() {
        const std::size_t elements = mesh_.ElementCount();
        if (elements <= MaxDrawnCells) {
            drawing_ = Drawing::Elements;
            drawnCells_ = elements;
            return;
        }
        drawing_ = Drawing::Blocks;
        blocksX_ = std::min(grid_.nx, MaxBlocksPerSide);
        blocksY_ = std::min(grid_.ny, MaxBlocksPerSide);
        drawnCells_ = static_cast<std::size_t>(blocksX_ * blocksY_);
    }

    // The least and largest finite von Mises stress of a run of elements.
    struct Range {
        double least = std::numeric_limits<double>::infinity();
        double largest = -std::numeric_limits<double>::infinity();
        void Add(double value) {
            if (!std::isfinite(value)) return;
            least = std::min(least, value);
            largest = std::max(largest, value);
        }
    };

    // Drawn in blocks, each block's largest stress is found in the same
    // pass, a row of blocks at a time.
    void FindStressRange() {
        if (!results_.stresses) return;
        const std::vector<Range> ranges =
            drawing_ == Drawing::Blocks ? FindBlockMaxima()
                                        : ParallelParts(static_cast<std::int64_t>(mesh_.ElementCount()), ScanBlock,
                                                        [&](std::int64_t first, std::int64_t last) {
                                                            Range range;
                                                            for (auto element = static_cast<std::size_t>(first);
                                                                 element < static_cast<std::size_t>(last); ++element)
                                                                range.Add(ElementVonMises(element));
                                                            return range;
                                                        });
        for (const Range& range : ranges) {
            stressMin_ = std::min(stressMin_, range.least);
            stressMax_ = std::max(stressMax_, range.largest);
        }
        hasStressRange_ = stressMin_ <= stressMax_;
    }

    // blockMax_ filled, on every core a row of blocks at a time (each fills
    // its own); the range of each row of blocks.
    std::vector<Range> FindBlockMaxima() {
        const std::int64_t gx = grid_.nx;
        const std::int64_t gy = grid_.ny;
        std::vector<std::int64_t> columnBlock(static_cast<std::size_t>(gx));
        for (std::int64_t b = 0; b < blocksX_; ++b)
            for (std::int64_t i = BlockStart(b, gx, blocksX_); i < BlockStart(b + 1, gx, blocksX_); ++i)
                columnBlock[static_cast<std::size_t>(i)] = b;
        blockMax_.assign(drawnCells_, -std::numeric_limits<double>::infinity());
        return ParallelParts(blocksY_, 1, [&](std::int64_t firstRow, std::int64_t) {
            Range range;
            double* row = blockMax_.data() + firstRow * blocksX_;
            for (std::int64_t j = BlockStart(firstRow, gy, blocksY_); j < BlockStart(firstRow + 1, gy, blocksY_); ++j) {
                for (std::int64_t i = 0; i < gx; ++i) {
                    const double value = ElementVonMises(static_cast<std::size_t>(j * gx + i));
                    range.Add(value);
                    if (!std::isfinite(value)) continue;
                    double& block = row[columnBlock[static_cast<std::size_t>(i)]];
                    block = std::max(block, value);
                }
            }
            return range;
        });
    }

    void Layout(const char* title) {
        const double larger = std::max(extent_.Width(), extent_.Height());
        frame_.scale = larger > 0 ? PlotSizePx / larger : 1;
        frame_.modelMinX = extent_.Empty() ? 0 : extent_.minX;
        frame_.modelMinY = extent_.Empty() ? 0 : extent_.minY;
        const double plotWidth = extent_.Width() * frame_.scale + 2 * PlotPaddingPx;
        const double plotHeight = std::max(extent_.Height() * frame_.scale + 2 * PlotPaddingPx,
                                           ColourBarHeadingPx + ColourBarHeightPx + 2 * PlotPaddingPx);
        const double plotTop = TitleHeightPx;
        frame_.left = MarginPx + PlotPaddingPx;
        // Centre the model vertically in the plot area.
        frame_.bottom = plotTop + (plotHeight + extent_.Height() * frame_.scale) / 2;
        barLeft_ = MarginPx + plotWidth + ColourBarGapPx;
        barTop_ = plotTop + PlotPaddingPx + ColourBarHeadingPx;
        captionTop_ = plotTop + plotHeight;
        // Wide enough for the text too, at a rough average glyph width.
        double textWidth = static_cast<double>(std::strlen(title)) * TitleFontPx;
        for (const std::string& line : caption_)
            textWidth = std::max(textWidth, static_cast<double>(line.size()) * CaptionFontPx);
        width_ =
            std::ceil(std::max(barLeft_ + ColourBarAreaWidthPx, MarginPx + GlyphWidthShare * textWidth) + MarginPx);
        height_ = std::ceil(captionTop_ + static_cast<double>(caption_.size()) * CaptionLinePx + MarginPx);
        showEdges_ = drawing_ == Drawing::Elements && drawnCells_ > 0 &&
                     PlotSizePx / std::sqrt(static_cast<double>(drawnCells_)) >= MinEdgeCellPx;
    }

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

    std::array<char, 8> FillFor(double vonMises) const {
        if (!hasStressRange_ || !std::isfinite(vonMises)) {
            std::array<char, 8> grey{};
            std::memcpy(grey.data(), NoStressColour, 8);
            return grey;
        }
        const double range = stressMax_ - stressMin_;
        return ViridisColour(range > 0 ? (vonMises - stressMin_) / range : 0.5);
    }

    void BeginPolygon(double vonMises) { BeginPolygon(svg_.Text(), vonMises); }
    void BeginPolygon(std::string& t, double vonMises) const {
        const std::array<char, 8> fill = FillFor(vonMises);
        t += "<polygon fill=\"";
        t += fill.data();
        if (!showEdges_) {
            // Stroked in its own colour so neighbouring cells leave no hairline gaps.
            t += "\" stroke=\"";
            t += fill.data();
        }
        t += "\" points=\"";
    }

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
        switch (drawing_) {
            case Drawing::Elements:
                WriteElements();
                break;
            case Drawing::Blocks:
                WriteBlocks();
                break;
        }
        svg_.Text() += "</g>\n";
    }

    void WriteElements() {
        // Eight-node cells go corner, mid-side, corner, ... so curved edges show.
        static constexpr int Quad4Order[] = {0, 1, 2, 3};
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
        return b * elements / blocks;
    }

    int CornerNode(std::int64_t i, std::int64_t j, int corner) const {
        return mesh_.ElementNodes(static_cast<std::size_t>(j * grid_.nx + i))[corner];
    }

    // The deformed or undeformed node at lattice corner (ci, cj), 0 <= ci <= grid.nx.
    int LatticeNode(std::int64_t ci, std::int64_t cj) const {
        const std::int64_t i = std::min(ci, grid_.nx - 1);
        const std::int64_t j = std::min(cj, grid_.ny - 1);
        const bool right = ci == grid_.nx;
        const bool top = cj == grid_.ny;
        // Corners 0..3 counter-clockwise from the bottom-left.
        const int corner = top ? (right ? 2 : 3) : (right ? 1 : 0);
        return CornerNode(i, j, corner);
    }

    void WriteBlocks() {
        const std::int64_t gx = grid_.nx;
        const std::int64_t gy = grid_.ny;
        // Without stresses every block is drawn without a colour.
        if (blockMax_.empty()) blockMax_.assign(drawnCells_, -std::numeric_limits<double>::infinity());
        // Each row of blocks written on its own, on every core; the rows
        // are put out in order.
        const std::vector<std::string> rows = ParallelParts(blocksY_, 1, [&](std::int64_t bj, std::int64_t) {
            std::string row;
            const std::int64_t j0 = BlockStart(bj, gy, blocksY_);
            const std::int64_t j1 = BlockStart(bj + 1, gy, blocksY_);
            for (std::int64_t bi = 0; bi < blocksX_; ++bi) {
                const std::int64_t i0 = BlockStart(bi, gx, blocksX_);
                const std::int64_t i1 = BlockStart(bi + 1, gx, blocksX_);
                const double value = blockMax_[static_cast<std::size_t>(bj * blocksX_ + bi)];
                BeginPolygon(row, std::isfinite(value) ? value : std::numeric_limits<double>::quiet_NaN());
                AppendPoint(row, frame_, Deformed(LatticeNode(i0, j0)));
                row += ' ';
                AppendPoint(row, frame_, Deformed(LatticeNode(i1, j0)));
                row += ' ';
                AppendPoint(row, frame_, Deformed(LatticeNode(i1, j1)));
                row += ' ';
                AppendPoint(row, frame_, Deformed(LatticeNode(i0, j1)));
                row += "\"/>\n";
            }
            return row;
        });
        for (const std::string& row : rows) {
            svg_.Text() += row;
            svg_.MaybeFlush();
        }
    }

    void BeginOutline() {
        std::string& t = svg_.Text();
        t += "<path class=\"undeformed\" fill=\"none\" stroke=\"";
        t += OutlineColour;
        t += "\" stroke-width=\"1\" stroke-dasharray=\"6,4\" d=\"";
    }

    // One closed path round the grid, through the corners of the drawn cells
    // (every element, or every block).
    void WriteOutline() {
        if (mesh_.ElementCount() == 0) return;
        const std::int64_t gx = grid_.nx;
        const std::int64_t gy = grid_.ny;
        const std::int64_t stepsX = drawing_ == Drawing::Blocks ? blocksX_ : gx;
        const std::int64_t stepsY = drawing_ == Drawing::Blocks ? blocksY_ : gy;
        std::vector<std::array<std::int64_t, 2>> corners;
        for (std::int64_t s = 0; s < stepsX; ++s) corners.push_back({BlockStart(s, gx, stepsX), 0});
        for (std::int64_t s = 0; s < stepsY; ++s) corners.push_back({gx, BlockStart(s, gy, stepsY)});
        for (std::int64_t s = stepsX; s > 0; --s) corners.push_back({BlockStart(s, gx, stepsX), gy});
        for (std::int64_t s = stepsY; s > 0; --s) corners.push_back({0, BlockStart(s, gy, stepsY)});
        BeginOutline();
        for (std::size_t k = 0; k < corners.size(); ++k) {
            svg_.Text() += k ? " L" : "M";
            svg_.Point(frame_, mesh_.At(static_cast<std::size_t>(LatticeNode(corners[k][0], corners[k][1]))));
            svg_.MaybeFlush();
        }
        svg_.Text() += " Z\"/>\n";
    }

    void WriteColourBar() {
        if (!hasStressRange_) return;
        std::string& t = svg_.Text();
        t += "<g class=\"colour-bar\">\n<text x=\"";
        AppendFixed(t, barLeft_, CoordinateDecimals);
        t += "\" y=\"";
        AppendFixed(t, barTop_ - ColourBarHeadingPx / 2, CoordinateDecimals);
        t += "\">von Mises 应力（MPa）</text>\n";
        // Low at the bottom: the gradient runs from y = 1 up to y = 0.
        t += "<defs><linearGradient id=\"viridis\" x1=\"0\" y1=\"1\" x2=\"0\" y2=\"0\">";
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
        t += stressMax_ > stressMin_ ? "url(#viridis)" : ViridisColour(0.5).data();
        t += "\" stroke=\"#000000\" stroke-width=\"0.5\"/>\n";

        const double minMpa = stressMin_ / PascalsPerMegapascal;
        const double maxMpa = stressMax_ / PascalsPerMegapascal;
        const int labels = stressMax_ > stressMin_ ? ColourBarLabels : 1;
        // Enough decimals to tell neighbouring labels apart.
        int decimals = 0;
        if (labels > 1) {
            const double step = (maxMpa - minMpa) / (labels - 1);
            decimals = std::clamp(1 - static_cast<int>(std::floor(std::log10(step))), 0, 9);
        } else if (maxMpa != 0) {
            decimals = std::clamp(3 - static_cast<int>(std::floor(std::log10(std::fabs(maxMpa)))), 0, 9);
        }
        for (int k = 0; k < labels; ++k) {
            const double fraction = labels > 1 ? static_cast<double>(k) / (labels - 1) : 0.5;
            const double value = k == labels - 1 ? maxMpa : minMpa + fraction * (maxMpa - minMpa);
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
        std::string line;
        if (results_.displacements) {
            line = "变形放大 ";
            AppendThreeFigures(line, magnification_);
        } else {
            line = "未变形的网格（没有位移）";
        }
        caption_.push_back(line);

        line.clear();
        switch (drawing_) {
            case Drawing::Elements:
                AppendInteger(line, static_cast<std::int64_t>(mesh_.ElementCount()));
                line += " 个单元";
                break;
            case Drawing::Blocks:
                line = "按 ";
                AppendInteger(line, blocksX_);
                line += 'x';
                AppendInteger(line, blocksY_);
                line += " 块画出 ";
                AppendInteger(line, grid_.nx);
                line += 'x';
                AppendInteger(line, grid_.ny);
                line += " 的网格";
                break;
        }
        caption_.push_back(line);

        if (!results_.stresses) {
            caption_.push_back("没有应力");
        } else if (drawing_ == Drawing::Elements) {
            caption_.push_back("颜色：单元中心的 von Mises 应力");
        } else {
            caption_.push_back("颜色：每块中单元中心 von Mises 应力的最大值");
        }
    }

    void WriteCaption() {
        std::string& t = svg_.Text();
        for (std::size_t k = 0; k < caption_.size(); ++k) {
            t += "<text class=\"caption\" x=\"";
            AppendFixed(t, MarginPx, 0);
            t += "\" y=\"";
            AppendFixed(t, captionTop_ + CaptionLinePx * static_cast<double>(k + 1), CoordinateDecimals);
            t += "\" font-size=\"";
            AppendFixed(t, CaptionFontPx, 0);
            t += "\">";
            AppendEscaped(t, caption_[k].c_str());
            t += "</text>\n";
        }
    }

    const ResultSet& results_;
    const Mesh& mesh_;
    const UniformGrid& grid_;
    SvgText svg_;
    double magnification_ = 1;
    Bounds undeformed_;
    Bounds extent_;  // undeformed and deformed together
    Drawing drawing_ = Drawing::Elements;
    std::size_t drawnCells_ = 0;
    std::int64_t blocksX_ = 0;
    std::int64_t blocksY_ = 0;
    std::vector<double> blockMax_;  // drawn in blocks: each block's largest stress
    bool hasStressRange_ = false;
    double stressMin_ = std::numeric_limits<double>::infinity();
    double stressMax_ = -std::numeric_limits<double>::infinity();
    PixelFrame frame_;
    bool showEdges_ = false;
    std::vector<std::string> caption_;
    double barLeft_ = 0;
    double barTop_ = 0;
    double captionTop_ = 0;
    double width_ = 0;
    double height_ = 0;
};

}  // namespace

void WriteSvg(std::ostream& out, const ResultSet& results, const UniformGrid& grid, const char* title) {
    CheckResultSet(results, "SVG picture");
    if (grid.nx < 1 || grid.ny < 1 || grid.Elements() != static_cast<double>(results.mesh->ElementCount()))
        throw std::runtime_error("SVG picture: the grid's element counts do not match the mesh");
    SvgPicture(results, grid, out).Write(title);
    if (!out) throw std::runtime_error("SVG picture: the output stream failed while writing");
}

}  // namespace torlek::solver
