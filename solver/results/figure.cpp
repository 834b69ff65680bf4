#include "results/figure.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/listing_text.h"
#include "platform/parallel_for.h"
#include "results/xml_text.h"

namespace torlek::solver {
namespace {

constexpr std::size_t MaxDrawnCells = 20000;    // beyond this a mesh is drawn in blocks
constexpr std::int64_t MaxBlocksPerSide = 100;  // blocks along each side
constexpr std::int64_t ScanBlock = 65536;       // nodes or elements per block of a scan
constexpr double DeformationShare = 0.1;        // largest displacement / larger model side
constexpr double PascalsPerMegapascal = 1e6;

// The colour range's clipping (ClippedRange): the top is the nodal values'
// 99.5th percentile (nearest rank) where the largest stands far above it.
constexpr std::int64_t ClipPerMille = 995;
constexpr double ClipOutlierShare = 0.25;  // the largest is this share of the range above the percentile
constexpr double ClipOutlierRatio = 1.1;   // and this many times the percentile
constexpr std::size_t HistogramBins = 4096;
// Nodal values within this share of the largest of each other are one
// uniform stress (round-off apart): one colour, no largest marked.
constexpr double UniformShare = 1e-6;

// Layout, in pixels.
constexpr double PlotSizePx = 600;  // larger side of the drawn model
constexpr double MarginPx = 20;
constexpr double TitleBandPx = 44;
constexpr double TitleBaselinePx = 28;
constexpr double SymbolRoomPx = 56;  // round the model: restraints and arrows
constexpr double ScaleBarGapPx = 8;  // below the symbols' room
constexpr double ScaleBarMaxPx = 160;
constexpr double ScaleBarTickPx = 5;
constexpr double ColumnGapPx = 30;
constexpr double HeadingFontPx = 14;
constexpr double HeadingBandPx = 30;
constexpr double ColourBarWidthPx = 20;
constexpr double ColourBarHeightPx = 300;
constexpr double ClippedBoxPx = 16;
constexpr double ClippedGapPx = 8;
constexpr double BarTickPx = 5;
constexpr double BarLabelGapPx = 8;
constexpr double BarLabelFontPx = 14;
constexpr double LegendGapPx = 36;
constexpr double LegendRowPx = 24;
constexpr double LegendSamplePx = 34;
constexpr double LegendTextGapPx = 10;
constexpr double LegendFontPx = 12;
constexpr double CaptionGapPx = 14;
constexpr double CaptionLinePx = 17;
constexpr double CaptionFontPx = 12;
constexpr double TitleFontPx = 18;
constexpr double MarkFontPx = 13;
constexpr double MarkRadiusPx = 4;
constexpr double MarkTextOffsetPx = 9;
constexpr double NarrowGlyphShare = 0.62;  // a Latin glyph's width / font size, a little generous
constexpr double MinEdgeCellPx = 8;        // cells this large (on average) get their edges drawn
constexpr double CellEdgeWidthPx = 0.5;
constexpr double OutlineWidthPx = 1;

// The restraint and load symbols, outside the edge they sit on.
constexpr double SymbolGapPx = 3;  // from the edge
constexpr double HatchSpacingPx = 8;
constexpr double HatchDepthPx = 9;
constexpr double RollerRadiusPx = 4;
constexpr double RollerSpacingPx = 16;
constexpr double RestraintDepthPx = SymbolGapPx + 2 * RollerRadiusPx + 2;
constexpr double ArrowGapPx = 5;  // beyond a restraint on the same edge
constexpr double ArrowLengthPx = 30;
constexpr double ArrowSpacingPx = 50;
constexpr double ArrowHeadLengthPx = 8;
constexpr double ArrowHeadWidthPx = 7;
constexpr double SymbolWidthPx = 1.2;
constexpr int ColourBarLabels = 5;

constexpr Colour White{0xff, 0xff, 0xff};
constexpr Colour Black{0x00, 0x00, 0x00};
constexpr Colour NoStressColour{0xc8, 0xc8, 0xc8};
constexpr Colour CellEdgeColour{0x30, 0x30, 0x30};
constexpr Colour RestraintColour{0x1f, 0x3a, 0x93};
constexpr Colour LoadColour{0xc0, 0x39, 0x2b};
constexpr Colour ClippedColour{0xe3, 0x1a, 0x1c};  // red: apart from every viridis colour
constexpr Colour CaptionColour{0x30, 0x30, 0x30};

// Viridis (matplotlib's perceptually uniform scale), ten stops from low to
// high, interpolated linearly in sRGB.
constexpr std::array<Colour, 10> Viridis = {{{0x44, 0x01, 0x54},
                                             {0x48, 0x28, 0x78},
                                             {0x3e, 0x49, 0x89},
                                             {0x31, 0x68, 0x8e},
                                             {0x26, 0x82, 0x8e},
                                             {0x1f, 0x9e, 0x89},
                                             {0x35, 0xb7, 0x79},
                                             {0x6e, 0xce, 0x58},
                                             {0xb5, 0xde, 0x2b},
                                             {0xfd, 0xe7, 0x25}}};

Colour ViridisColour(double t) {
    t = std::clamp(t, 0.0, 1.0);
    const double position = t * (Viridis.size() - 1);
    const std::size_t low = std::min(static_cast<std::size_t>(position), Viridis.size() - 2);
    const double f = position - static_cast<double>(low);
    const auto channel = [&](std::uint8_t Colour::*c) {
        const double value = Viridis[low].*c + f * (Viridis[low + 1].*c - Viridis[low].*c);
        return static_cast<std::uint8_t>(std::clamp(static_cast<int>(std::lround(value)), 0, 255));
    };
    return {channel(&Colour::r), channel(&Colour::g), channel(&Colour::b)};
}

void AppendInteger(std::string& text, std::int64_t value) {
    char digits[24];
    text.append(digits, std::to_chars(digits, digits + sizeof digits, value).ptr);
}

// Six significant figures at most, the shortest form: a value as the user
// gave it ("10", "1.5", "1e-05").
void AppendGeneral(std::string& text, double value) {
    char digits[64];
    text.append(digits, std::to_chars(digits, digits + sizeof digits, value, std::chars_format::general, 6).ptr);
}

// Three significant figures, without an exponent; `trim` drops trailing
// zeros (1.50 -> 1.5, 1.00 -> 1).
void AppendThreeFigures(std::string& text, double value, bool trim) {
    if (value == 0 || !std::isfinite(value)) {
        AppendFixed(text, value, trim ? 0 : 2);
        return;
    }
    const int exponent = static_cast<int>(std::floor(std::log10(std::fabs(value))));
    const int decimals = std::max(0, 2 - exponent);
    const double unit = std::pow(10.0, exponent - 2);
    const std::size_t start = text.size();
    AppendFixed(text, std::round(value / unit) * unit, decimals);
    if (trim && decimals > 0 && text.find('.', start) != std::string::npos) {
        while (text.back() == '0') text.pop_back();
        if (text.back() == '.') text.pop_back();
    }
}

std::string Mpa(double pascals) {
    std::string text;
    AppendThreeFigures(text, pascals / PascalsPerMegapascal, false);
    return text;
}

// The code point of the valid UTF-8 sequence at `at`, and its length.
std::uint32_t CodePointAt(const std::string& text, std::size_t at, std::size_t& length) {
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[at + k]); };
    const unsigned char lead = byte(0);
    length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
    if (at + length > text.size()) length = text.size() - at;
    std::uint32_t cp = length == 1 ? lead : lead & (0xFF >> (length + 1));
    for (std::size_t k = 1; k < length; ++k) cp = (cp << 6) | (byte(k) & 0x3F);
    return cp;
}

// East Asian wide characters take a full em; the rest are counted at a
// generous Latin average, so that text measured here fits where drawn.
double GlyphWidthPx(std::uint32_t cp, double size) {
    const bool wide = (cp >= 0x1100 && cp <= 0x115F) || (cp >= 0x2E80 && cp <= 0xA4CF) ||
                      (cp >= 0xAC00 && cp <= 0xD7A3) || (cp >= 0xF900 && cp <= 0xFAFF) ||
                      (cp >= 0xFE30 && cp <= 0xFE4F) || (cp >= 0xFF00 && cp <= 0xFF60) ||
                      (cp >= 0xFFE0 && cp <= 0xFFE6) || cp == 0xFFFD || cp >= 0x20000;
    return (wide ? 1.0 : NarrowGlyphShare) * size;
}

double TextWidthPx(const std::string& text, double size) {
    double width = 0;
    for (std::size_t at = 0, length = 0; at < text.size(); at += length)
        width += GlyphWidthPx(CodePointAt(text, at, length), size);
    return width;
}

// `text` (valid UTF-8) in lines no wider than `widthPx`, broken after a
// space or beside a wide character, or else anywhere between characters.
std::vector<std::string> Wrapped(const std::string& text, double size, double widthPx) {
    std::vector<std::string> lines;
    std::string line;
    double lineWidth = 0;
    std::size_t breakAt = 0;  // in `line`: where the next line may start; 0 for none
    bool lastWide = false;
    for (std::size_t at = 0, length = 0; at < text.size(); at += length) {
        const std::uint32_t cp = CodePointAt(text, at, length);
        const double glyph = GlyphWidthPx(cp, size);
        const bool wide = glyph > NarrowGlyphShare * size;
        if ((wide || lastWide) && !line.empty()) breakAt = line.size();
        if (lineWidth + glyph > widthPx && !line.empty()) {
            const std::size_t cut = breakAt > 0 ? breakAt : line.size();
            std::string rest = line.substr(cut);
            line.erase(cut);
            while (!line.empty() && line.back() == ' ') line.pop_back();
            lines.push_back(line);
            const std::size_t lead = rest.find_first_not_of(' ');
            line = lead == std::string::npos ? std::string() : rest.substr(lead);
            lineWidth = TextWidthPx(line, size);
            breakAt = 0;
        }
        if (cp == ' ' && line.empty()) continue;
        line.append(text, at, length);
        lineWidth += glyph;
        if (cp == ' ') breakAt = line.size();
        lastWide = wide;
    }
    if (!line.empty() || lines.empty()) lines.push_back(line);
    return lines;
}

// Line 1 (index 0) to 4.
constexpr std::array<const char*, RectangleLineCount> EdgeNames = {"下边", "右边", "上边", "左边"};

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
    Pixel At(const Point& p) const { return {X(p.x), Y(p.y)}; }
};

Pixel Along(const Pixel& a, const Pixel& b, double t) { return {a.x + t * (b.x - a.x), a.y + t * (b.y - a.y)}; }
Pixel Offset(const Pixel& p, const Pixel& direction, double distance) {
    return {p.x + distance * direction.x, p.y + distance * direction.y};
}

// The colour range: the nodal values' least and largest, and the top drawn.
struct StressRange {
    bool shown = false;
    double least = 0;
    double largest = 0;
    std::size_t largestNode = 0;  // the first node that has it, as the listing names
    double top = 0;               // the colour bar's top: `largest`, or the percentile where clipped
    bool clipped = false;
    bool uniform = false;  // one stress everywhere, but for round-off
};

class FigureBuilder {
  public:
    FigureBuilder(const ResultSet& results, const UniformGrid& grid, const PictureFacts& facts)
        : results_(results), mesh_(*results.mesh), grid_(grid), facts_(facts) {}

    Figure Build() {
        ChooseMagnification();
        ChooseDrawing();
        FindNodalRange();
        if (drawing_ == Drawing::Blocks) FindBlockMaxima();
        Layout();
        figure_.background = White;
        AddCells();
        AddOutline();
        for (int line = 0; line < RectangleLineCount; ++line) {
            AddRestraint(line);
            AddLoad(line);
        }
        AddLargestMark();
        AddScaleBar();
        AddColourBar();
        AddLegend();
        AddTexts();
        return std::move(figure_);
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
        return results_.stresses->centroidVonMises[element];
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

    double NodalVonMises(std::size_t node) const { return results_.stresses->nodalVonMises[node]; }

    // The nodal values' least, largest and the first node that has it; then
    // the percentile, exactly, from a histogram and the values in its bin.
    void FindNodalRange() {
        if (!results_.stresses || mesh_.nodes.empty()) return;
        struct Scan {
            double least = std::numeric_limits<double>::infinity();
            double largest = -std::numeric_limits<double>::infinity();
            std::size_t at = 0;
            std::int64_t count = 0;
        };
        const auto nodes = static_cast<std::int64_t>(mesh_.nodes.size());
        const std::vector<Scan> scans = ParallelParts(nodes, ScanBlock, [&](std::int64_t first, std::int64_t last) {
            Scan scan;
            for (auto node = static_cast<std::size_t>(first); node < static_cast<std::size_t>(last); ++node) {
                const double value = NodalVonMises(node);
                if (!std::isfinite(value)) continue;
                ++scan.count;
                scan.least = std::min(scan.least, value);
                if (value > scan.largest) scan.largest = value, scan.at = node;
            }
            return scan;
        });
        Scan all;
        for (const Scan& scan : scans) {
            all.count += scan.count;
            all.least = std::min(all.least, scan.least);
            if (scan.largest > all.largest) all.largest = scan.largest, all.at = scan.at;
        }
        if (all.count == 0) return;
        range_.shown = true;
        range_.least = all.least;
        range_.largest = all.largest;
        range_.largestNode = all.at;
        range_.top = all.largest;
        range_.uniform = all.largest - all.least <= UniformShare * all.largest;
        if (range_.uniform) return;
        const double percentile = Percentile(all.count, all.least, all.largest);
        if (FarAbove(all.least, percentile, all.largest)) {
            range_.top = percentile;
            range_.clipped = true;
        }
    }

    // The clipping rule: the largest value is an outlier (a singular corner,
    // whose peak grows without bound as the mesh is refined) when it lies a
    // quarter of the whole range above the percentile and a tenth above it
    // in size; the percentile then keeps the colours for the rest of the
    // plate. A field that is smooth to its peak (a uniform stress, bending)
    // has its top 0.5 % of nodes close to the peak and is not clipped.
    static bool FarAbove(double least, double percentile, double largest) {
        return percentile > least && largest - percentile > ClipOutlierShare * (largest - least) &&
               largest > ClipOutlierRatio * percentile;
    }

    // The nodal value of nearest rank ceil(count * 99.5 %): counted in
    // histogram bins on every core, then found among the values of its bin.
    double Percentile(std::int64_t count, double least, double largest) const {
        const std::int64_t rank = (count * ClipPerMille + 999) / 1000;  // 1-based
        if (!(largest > least)) return largest;
        // Bins only narrow the search: any scale that keeps them in the
        // values' order finds the same value.
        const double binsPerUnit = static_cast<double>(HistogramBins) / (largest - least);
        const auto binOf = [&](double value) {
            const double last = static_cast<double>(HistogramBins - 1);
            const double position = std::min((value - least) * binsPerUnit, last);
            return static_cast<std::size_t>(std::max(0.0, position));
        };
        const auto nodes = static_cast<std::int64_t>(mesh_.nodes.size());
        const std::vector<std::vector<std::int64_t>> counts =
            ParallelParts(nodes, ScanBlock, [&](std::int64_t first, std::int64_t last) {
                std::vector<std::int64_t> bins(HistogramBins);
                for (auto node = static_cast<std::size_t>(first); node < static_cast<std::size_t>(last); ++node) {
                    const double value = NodalVonMises(node);
                    if (std::isfinite(value)) ++bins[binOf(value)];
                }
                return bins;
            });
        std::size_t bin = 0;
        std::int64_t below = 0;  // values in the bins before `bin`
        for (;; ++bin) {
            std::int64_t inBin = 0;
            for (const std::vector<std::int64_t>& part : counts) inBin += part[bin];
            if (below + inBin >= rank || bin == HistogramBins - 1) break;
            below += inBin;
        }
        const std::vector<std::vector<double>> parts =
            ParallelParts(nodes, ScanBlock, [&](std::int64_t first, std::int64_t last) {
                std::vector<double> values;
                for (auto node = static_cast<std::size_t>(first); node < static_cast<std::size_t>(last); ++node) {
                    const double value = NodalVonMises(node);
                    if (std::isfinite(value) && binOf(value) == bin) values.push_back(value);
                }
                return values;
            });
        std::vector<double> values;
        for (const std::vector<double>& part : parts) values.insert(values.end(), part.begin(), part.end());
        const auto nth = values.begin() + (rank - 1 - below);
        std::nth_element(values.begin(), nth, values.end());
        return *nth;
    }

    // blockMax_ filled on every core, a row of blocks at a time (each fills
    // its own).
    void FindBlockMaxima() {
        const std::int64_t gx = grid_.nx;
        const std::int64_t gy = grid_.ny;
        blockMax_.assign(drawnCells_, -std::numeric_limits<double>::infinity());
        if (!results_.stresses) return;
        ParallelFor(blocksY_, 1, [&](std::int64_t firstRow, std::int64_t) {
            double* row = blockMax_.data() + firstRow * blocksX_;
            for (std::int64_t j = BlockStart(firstRow, gy, blocksY_); j < BlockStart(firstRow + 1, gy, blocksY_); ++j) {
                std::int64_t i = 0;
                for (std::int64_t block = 0; block < blocksX_; ++block) {
                    double largest = row[block];
                    for (const std::int64_t end = BlockStart(block + 1, gx, blocksX_); i < end; ++i) {
                        const double value = ElementVonMises(static_cast<std::size_t>(j * gx + i));
                        if (std::isfinite(value)) largest = std::max(largest, value);
                    }
                    row[block] = largest;
                }
            }
        });
    }

    Colour CellColour(double vonMises) const {
        if (!range_.shown || !std::isfinite(vonMises)) return NoStressColour;
        if (range_.clipped && vonMises > range_.top) return ClippedColour;
        const double span = range_.top - range_.least;
        return ViridisColour(span > 0 && !range_.uniform ? (vonMises - range_.least) / span : 0.5);
    }

    enum class Sample { Outline, Fixed, Roller, Load, Largest };
    struct LegendRow {
        Sample sample;
        std::string text;
    };

    // The legend's rows, each a sample and a text: the column's width and
    // height depend on them.
    std::vector<LegendRow> LegendRows() const {
        std::vector<LegendRow> rows = {{Sample::Outline, "未变形的轮廓"}};
        bool fixed = false;
        std::string rollers;
        bool loads = false;
        for (int line = 0; line < RectangleLineCount; ++line) {
            const EdgeRestraint& r = facts_.conditions.restraints[line];
            fixed = fixed || (r.ux && r.uy);
            if (r.ux != r.uy) {
                rollers += rollers.empty() ? "滚动支座：" : "，";
                rollers += EdgeNames[line];
                rollers += r.ux ? "只约束 UX" : "只约束 UY";
            }
            const std::optional<double>& p = facts_.conditions.pressures[line];
            loads = loads || (p && *p != 0);
        }
        if (fixed) rows.push_back({Sample::Fixed, "固定：UX、UY 均约束"});
        if (!rollers.empty()) rows.push_back({Sample::Roller, rollers});
        if (loads) rows.push_back({Sample::Load, "压力：向外为拉，向内为压"});
        if (range_.shown && !range_.uniform) rows.push_back({Sample::Largest, "节点 von Mises 应力的最大处"});
        return rows;
    }

    void Layout() {
        const double larger = std::max(extent_.Width(), extent_.Height());
        frame_.scale = larger > 0 ? PlotSizePx / larger : 1;
        frame_.modelMinX = extent_.Empty() ? 0 : extent_.minX;
        frame_.modelMinY = extent_.Empty() ? 0 : extent_.minY;
        const double modelTop = TitleBandPx + SymbolRoomPx;
        frame_.left = MarginPx + SymbolRoomPx;
        frame_.bottom = modelTop + extent_.Height() * frame_.scale;
        const double plotRight = frame_.left + extent_.Width() * frame_.scale + SymbolRoomPx;
        scaleBarY_ = frame_.bottom + SymbolRoomPx + ScaleBarGapPx;
        const double plotBottom = scaleBarY_ + CaptionLinePx;

        columnLeft_ = plotRight + ColumnGapPx;
        barTop_ = TitleBandPx + HeadingBandPx + (range_.clipped ? ClippedBoxPx + ClippedGapPx : 0);
        legendTop_ = (range_.shown ? barTop_ + ColourBarHeightPx : TitleBandPx) + LegendGapPx;
        legend_ = LegendRows();
        double columnWidth = 0;
        if (range_.shown) {
            columnWidth = std::max(TextWidthPx(BarHeading(), HeadingFontPx),
                                   ColourBarWidthPx + BarLabelGapPx + 6 * NarrowGlyphShare * BarLabelFontPx);
            if (range_.clipped)
                columnWidth = std::max(columnWidth,
                                       ColourBarWidthPx + BarLabelGapPx + TextWidthPx(ClippedLabel(), BarLabelFontPx));
        }
        for (const LegendRow& row : legend_)
            columnWidth = std::max(columnWidth, LegendSamplePx + LegendTextGapPx + TextWidthPx(row.text, LegendFontPx));
        const double legendBottom = legendTop_ + static_cast<double>(legend_.size()) * LegendRowPx;

        title_ = FigureTitle(grid_, facts_);
        figure_.width =
            std::ceil(std::max(columnLeft_ + columnWidth, MarginPx + TextWidthPx(title_, TitleFontPx)) + MarginPx);
        const double textWidth = figure_.width - 2 * MarginPx;
        for (const std::string& line : CaptionLines())
            for (std::string& part : Wrapped(line, CaptionFontPx, textWidth)) caption_.push_back(std::move(part));
        if (!facts_.runName.empty()) runName_ = Wrapped(ValidUtf8(facts_.runName), CaptionFontPx, textWidth);
        captionTop_ = std::max(plotBottom, legendBottom) + CaptionGapPx;
        figure_.height =
            std::ceil(captionTop_ + static_cast<double>(caption_.size() + runName_.size()) * CaptionLinePx + MarginPx);
        figure_.cellEdges = drawing_ == Drawing::Elements && drawnCells_ > 0 &&
                            PlotSizePx / std::sqrt(static_cast<double>(drawnCells_)) >= MinEdgeCellPx;
        figure_.cellEdgeColour = CellEdgeColour;
        figure_.cellEdgeWidth = CellEdgeWidthPx;
    }

    static std::string BarHeading() { return "von Mises 应力（MPa）"; }
    std::string ClippedLabel() const { return "> " + Mpa(range_.top) + "（最大 " + Mpa(range_.largest) + "）"; }

    // The lines under the picture: magnification, what is drawn, what the
    // colours mean.
    std::vector<std::string> CaptionLines() const {
        std::vector<std::string> lines;
        std::string line;
        if (results_.displacements) {
            line = "变形放大 ";
            AppendThreeFigures(line, magnification_, true);
            line += " 倍";
        } else {
            line = "未变形的网格（没有位移）";
        }
        lines.push_back(line);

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
        lines.push_back(line);

        if (!results_.stresses) {
            lines.push_back("没有应力");
            return lines;
        }
        line = drawing_ == Drawing::Elements ? "颜色：单元中心的 von Mises 应力"
                                             : "颜色：每块中单元中心 von Mises 应力的最大值";
        if (range_.uniform)
            line += "；节点平均值（列表的 SEQV）均为 " + Mpa(range_.largest) + " MPa";
        else if (range_.shown)
            line += "；色标取节点平均值（列表的 SEQV）" + Mpa(range_.least) + " 至 " + Mpa(range_.largest) + " MPa";
        lines.push_back(line);
        if (range_.clipped) {
            std::string percentile;
            AppendGeneral(percentile, static_cast<double>(ClipPerMille) / 10);
            lines.push_back("色标上限 " + Mpa(range_.top) + " MPa（节点值的第 " + percentile +
                            " 百分位），更高的值用红色；最大 " + Mpa(range_.largest) + " MPa");
        }
        return lines;
    }

    // First element column (or row) of block b when `elements` are split
    // into `blocks` nearly equal runs.
    static std::int64_t BlockStart(std::int64_t b, std::int64_t elements, std::int64_t blocks) {
        return b * elements / blocks;
    }

    int CornerNode(std::int64_t i, std::int64_t j, int corner) const {
        return mesh_.ElementNodes(static_cast<std::size_t>(j * grid_.nx + i))[corner];
    }

    // The node at lattice corner (ci, cj), 0 <= ci <= grid.nx.
    int LatticeNode(std::int64_t ci, std::int64_t cj) const {
        const std::int64_t i = std::min(ci, grid_.nx - 1);
        const std::int64_t j = std::min(cj, grid_.ny - 1);
        const bool right = ci == grid_.nx;
        const bool top = cj == grid_.ny;
        // Corners 0..3 counter-clockwise from the bottom-left.
        const int corner = top ? (right ? 2 : 3) : (right ? 1 : 0);
        return CornerNode(i, j, corner);
    }

    // The cells (elements, or blocks row by row), on the calling thread: at
    // most MaxDrawnCells small ones, each an allocation, which threads
    // sharing one heap (Wine's) queue for.
    void AddCells() {
        figure_.cells.reserve(drawnCells_);
        for (std::size_t c = 0; c < drawnCells_; ++c) {
            const auto cell = static_cast<std::int64_t>(c);
            figure_.cells.push_back(drawing_ == Drawing::Blocks ? BlockCell(cell % blocksX_, cell / blocksX_)
                                                                : ElementCell(c));
        }
    }

    FilledPolygon ElementCell(std::size_t element) const {
        // Eight-node cells go corner, mid-side, corner, ... so curved edges show.
        static constexpr int Quad4Order[] = {0, 1, 2, 3};
        static constexpr int Quad8Order[] = {0, 4, 1, 5, 2, 6, 3, 7};
        const bool quad8 = mesh_.shape == ElementShape::Quad8;
        const int* order = quad8 ? Quad8Order : Quad4Order;
        const int count = quad8 ? 8 : 4;
        FilledPolygon cell{CellColour(ElementVonMises(element)), {}};
        // Each cell's points in one allocation.
        cell.points.reserve(static_cast<std::size_t>(count));
        const int* nodes = mesh_.ElementNodes(element);
        for (int k = 0; k < count; ++k) cell.points.push_back(frame_.At(Deformed(nodes[order[k]])));
        return cell;
    }

    FilledPolygon BlockCell(std::int64_t bi, std::int64_t bj) const {
        const std::int64_t i0 = BlockStart(bi, grid_.nx, blocksX_);
        const std::int64_t i1 = BlockStart(bi + 1, grid_.nx, blocksX_);
        const std::int64_t j0 = BlockStart(bj, grid_.ny, blocksY_);
        const std::int64_t j1 = BlockStart(bj + 1, grid_.ny, blocksY_);
        const double value = blockMax_[static_cast<std::size_t>(bj * blocksX_ + bi)];
        FilledPolygon cell{CellColour(std::isfinite(value) ? value : std::numeric_limits<double>::quiet_NaN()), {}};
        cell.points.reserve(4);
        for (const auto& [ci, cj] : {std::pair{i0, j0}, {i1, j0}, {i1, j1}, {i0, j1}})
            cell.points.push_back(frame_.At(Deformed(LatticeNode(ci, cj))));
        return cell;
    }

    // One closed path round the grid, through the corners of the drawn cells
    // (every element, or every block).
    void AddOutline() {
        if (mesh_.ElementCount() == 0) return;
        const std::int64_t gx = grid_.nx;
        const std::int64_t gy = grid_.ny;
        const std::int64_t stepsX = drawing_ == Drawing::Blocks ? blocksX_ : gx;
        const std::int64_t stepsY = drawing_ == Drawing::Blocks ? blocksY_ : gy;
        Polyline outline{FigurePart::Outline, Black, OutlineWidthPx, true, true, {}};
        const auto add = [&](std::int64_t ci, std::int64_t cj) {
            outline.points.push_back(frame_.At(mesh_.At(static_cast<std::size_t>(LatticeNode(ci, cj)))));
        };
        for (std::int64_t s = 0; s < stepsX; ++s) add(BlockStart(s, gx, stepsX), 0);
        for (std::int64_t s = 0; s < stepsY; ++s) add(gx, BlockStart(s, gy, stepsY));
        for (std::int64_t s = stepsX; s > 0; --s) add(BlockStart(s, gx, stepsX), gy);
        for (std::int64_t s = stepsY; s > 0; --s) add(0, BlockStart(s, gy, stepsY));
        figure_.lines.push_back(std::move(outline));
    }

    // Line `line`'s edge in pixels, from its start to its end going
    // counter-clockwise, at the drawn plate's outer side, and its outward
    // normal.
    struct Edge {
        Pixel start, end, outward;
        double Length() const { return std::hypot(end.x - start.x, end.y - start.y); }
        Pixel Tangent() const {
            const double length = std::max(Length(), 1e-9);
            return {(end.x - start.x) / length, (end.y - start.y) / length};
        }
    };
    Edge EdgeOf(int line) const {
        const double left = frame_.X(undeformed_.minX), right = frame_.X(undeformed_.maxX);
        const double bottom = frame_.Y(undeformed_.minY), top = frame_.Y(undeformed_.maxY);
        switch (line) {
            case 0: {
                const double y = frame_.Y(extent_.minY);
                return {{left, y}, {right, y}, {0, 1}};
            }
            case 1: {
                const double x = frame_.X(extent_.maxX);
                return {{x, bottom}, {x, top}, {1, 0}};
            }
            case 2: {
                const double y = frame_.Y(extent_.maxY);
                return {{right, y}, {left, y}, {0, -1}};
            }
            default: {
                const double x = frame_.X(extent_.minX);
                return {{x, top}, {x, bottom}, {-1, 0}};
            }
        }
    }

    // Held both ways: a line along the edge hatched outwards. Held one way:
    // a row of rollers between the edge and a line.
    void AddRestraint(int line) {
        const EdgeRestraint& r = facts_.conditions.restraints[line];
        if ((!r.ux && !r.uy) || mesh_.ElementCount() == 0) return;
        const Edge edge = EdgeOf(line);
        if (r.ux && r.uy)
            AddHatching(edge.start, edge.end, edge.outward, FigurePart::Fixed);
        else
            AddRollers(edge.start, edge.end, edge.outward, FigurePart::Roller);
    }

    void AddHatching(const Pixel& start, const Pixel& end, const Pixel& outward, FigurePart part) {
        const Pixel a = Offset(start, outward, SymbolGapPx);
        const Pixel b = Offset(end, outward, SymbolGapPx);
        figure_.lines.push_back({part, RestraintColour, SymbolWidthPx, false, false, {a, b}});
        const double length = std::hypot(b.x - a.x, b.y - a.y);
        const auto ticks = static_cast<int>(std::floor(length / HatchSpacingPx));
        const Pixel back = Edge{a, b, outward}.Tangent();
        for (int k = 0; k <= ticks; ++k) {
            const Pixel from = Along(a, b, ticks > 0 ? static_cast<double>(k) / ticks : 0.5);
            const Pixel to = Offset(Offset(from, outward, HatchDepthPx), back, -HatchDepthPx);
            figure_.lines.push_back({part, RestraintColour, SymbolWidthPx, false, false, {from, to}});
        }
    }

    void AddRollers(const Pixel& start, const Pixel& end, const Pixel& outward, FigurePart part) {
        const double length = std::hypot(end.x - start.x, end.y - start.y);
        const int rollers = std::max(1, static_cast<int>(std::floor(length / RollerSpacingPx)));
        for (int k = 0; k < rollers; ++k) {
            const Pixel at = Along(start, end, (k + 0.5) / rollers);
            figure_.circles.push_back({part, Offset(at, outward, SymbolGapPx + RollerRadiusPx), RollerRadiusPx,
                                       RestraintColour, SymbolWidthPx, true, White});
        }
        const double depth = SymbolGapPx + 2 * RollerRadiusPx + SymbolWidthPx;
        figure_.lines.push_back({part,
                                 RestraintColour,
                                 SymbolWidthPx,
                                 false,
                                 false,
                                 {Offset(start, outward, depth), Offset(end, outward, depth)}});
    }

    // Arrows beside the edge, pointing the way the pressure acts: a pull
    // (negative) away from the plate, a push towards it.
    void AddLoad(int line) {
        const std::optional<double>& pressure = facts_.conditions.pressures[line];
        if (!pressure || *pressure == 0 || mesh_.ElementCount() == 0) return;
        const Edge edge = EdgeOf(line);
        const EdgeRestraint& r = facts_.conditions.restraints[line];
        const double near = ArrowGapPx + ((r.ux || r.uy) ? RestraintDepthPx : 0);
        const double far = near + ArrowLengthPx;
        const bool pull = *pressure < 0;
        const int arrows = std::max(1, static_cast<int>(std::lround(edge.Length() / ArrowSpacingPx)));
        for (int k = 0; k < arrows; ++k) {
            const Pixel at = Along(edge.start, edge.end, (k + 0.5) / arrows);
            AddArrow(Offset(at, edge.outward, pull ? near : far), Offset(at, edge.outward, pull ? far : near),
                     FigurePart::Load);
        }
    }

    void AddArrow(const Pixel& tail, const Pixel& head, FigurePart part) {
        figure_.arrows.push_back(
            {part, tail, head, LoadColour, SymbolWidthPx * 1.5, ArrowHeadLengthPx, ArrowHeadWidthPx});
    }

    // A ring at the node of the largest nodal value, and its value.
    void AddLargestMark() {
        if (!range_.shown || range_.uniform) return;
        const Pixel at = frame_.At(Deformed(static_cast<int>(range_.largestNode)));
        figure_.circles.push_back({FigurePart::Largest, at, MarkRadiusPx, Black, 1.5, true, White});
        const double middleX = frame_.left + extent_.Width() * frame_.scale / 2;
        const double middleY = frame_.bottom - extent_.Height() * frame_.scale / 2;
        const bool right = at.x > middleX;
        const bool low = at.y > middleY;
        FigureText text{FigurePart::Largest,
                        {at.x + (right ? -MarkTextOffsetPx : MarkTextOffsetPx),
                         at.y + (low ? -MarkTextOffsetPx : MarkTextOffsetPx + MarkFontPx)},
                        MarkFontPx,
                        right ? TextAnchor::End : TextAnchor::Start,
                        Black,
                        "最大 " + Mpa(range_.largest) + " MPa"};
        text.halo = true;
        figure_.texts.push_back(std::move(text));
    }

    // The largest round length (1, 2 or 5 times a power of ten metres) that
    // fits ScaleBarMaxPx.
    void AddScaleBar() {
        if (!(undeformed_.Width() > 0 || undeformed_.Height() > 0)) return;
        const double fits = ScaleBarMaxPx / frame_.scale;
        const double decade = std::pow(10.0, std::floor(std::log10(fits)));
        const double length = 5 * decade <= fits ? 5 * decade : 2 * decade <= fits ? 2 * decade : decade;
        const double x0 = frame_.left;
        const double x1 = x0 + length * frame_.scale;
        const double y = scaleBarY_;
        figure_.lines.push_back({FigurePart::ScaleBar,
                                 Black,
                                 SymbolWidthPx,
                                 false,
                                 false,
                                 {{x0, y - ScaleBarTickPx}, {x0, y}, {x1, y}, {x1, y - ScaleBarTickPx}}});
        std::string text;
        AppendGeneral(text, length);
        figure_.texts.push_back(
            {FigurePart::ScaleBar, {x1 + 6, y + 4}, CaptionFontPx, TextAnchor::Start, Black, text + " m"});
    }

    void AddColourBar() {
        if (!range_.shown) return;
        ColourBar& bar = figure_.colourBar;
        bar.shown = true;
        bar.left = columnLeft_;
        bar.top = barTop_;
        bar.width = ColourBarWidthPx;
        bar.height = ColourBarHeightPx;
        bar.low = range_.least;
        bar.high = range_.top;
        bar.largest = range_.largest;
        bar.clipped = range_.clipped;
        bar.percentile = static_cast<double>(ClipPerMille) / 1000;
        bar.clippedColour = ClippedColour;
        bar.clippedTop = barTop_ - ClippedGapPx - ClippedBoxPx;
        bar.clippedHeight = ClippedBoxPx;
        const bool flat = range_.uniform || !(bar.high > bar.low);
        if (flat) {
            bar.stops.push_back({0, ViridisColour(0.5)});
        } else {
            for (std::size_t k = 0; k < Viridis.size(); ++k) {
                const double offset = static_cast<double>(k) / static_cast<double>(Viridis.size() - 1);
                bar.stops.push_back({offset, ViridisColour(offset)});
            }
        }
        figure_.texts.push_back({FigurePart::ColourBar,
                                 {columnLeft_, TitleBandPx + HeadingBandPx / 2},
                                 HeadingFontPx,
                                 TextAnchor::Start,
                                 Black,
                                 BarHeading()});

        const double minMpa = bar.low / PascalsPerMegapascal;
        const double maxMpa = bar.high / PascalsPerMegapascal;
        const int labels = flat ? 1 : ColourBarLabels;
        // Enough decimals to tell neighbouring labels apart.
        int decimals = 0;
        if (labels > 1) {
            const double step = (maxMpa - minMpa) / (labels - 1);
            decimals = std::clamp(1 - static_cast<int>(std::floor(std::log10(step))), 0, 9);
        } else if (maxMpa != 0) {
            decimals = std::clamp(3 - static_cast<int>(std::floor(std::log10(std::fabs(maxMpa)))), 0, 9);
        }
        const double tickLeft = columnLeft_ + ColourBarWidthPx;
        for (int k = 0; k < labels; ++k) {
            const double fraction = labels > 1 ? static_cast<double>(k) / (labels - 1) : 0.5;
            const double value = k == labels - 1 ? maxMpa : minMpa + fraction * (maxMpa - minMpa);
            const double y = barTop_ + ColourBarHeightPx * (1 - fraction);
            figure_.lines.push_back(
                {FigurePart::ColourBar, Black, 1, false, false, {{tickLeft, y}, {tickLeft + BarTickPx, y}}});
            std::string text;
            AppendFixed(text, value, decimals);
            bar.labelsMpa.push_back(value);
            figure_.texts.push_back({FigurePart::BarLabel,
                                     {tickLeft + BarLabelGapPx, y + 5},
                                     BarLabelFontPx,
                                     TextAnchor::Start,
                                     Black,
                                     text});
        }
        if (bar.clipped)
            figure_.texts.push_back({FigurePart::ColourBar,
                                     {tickLeft + BarLabelGapPx, bar.clippedTop + ClippedBoxPx - 3},
                                     BarLabelFontPx,
                                     TextAnchor::Start,
                                     Black,
                                     ClippedLabel()});
    }

    void AddLegend() {
        for (std::size_t k = 0; k < legend_.size(); ++k) {
            const LegendRow& row = legend_[k];
            const double y = legendTop_ + LegendRowPx * static_cast<double>(k) + LegendRowPx / 2;
            const Pixel from{columnLeft_, y}, to{columnLeft_ + LegendSamplePx, y};
            const Pixel up{0, -1}, down{0, 1};
            switch (row.sample) {
                case Sample::Outline:
                    figure_.lines.push_back({FigurePart::Legend, Black, OutlineWidthPx, true, false, {from, to}});
                    break;
                case Sample::Fixed:
                    AddHatching(Offset(from, up, RestraintDepthPx / 2), Offset(to, up, RestraintDepthPx / 2), down,
                                FigurePart::Legend);
                    break;
                case Sample::Roller:
                    AddRollers(Offset(from, up, RestraintDepthPx / 2), Offset(to, up, RestraintDepthPx / 2), down,
                               FigurePart::Legend);
                    break;
                case Sample::Load:
                    AddArrow(from, to, FigurePart::Legend);
                    break;
                case Sample::Largest:
                    figure_.circles.push_back(
                        {FigurePart::Legend, Along(from, to, 0.5), MarkRadiusPx, Black, 1.5, true, White});
                    break;
            }
            figure_.texts.push_back({FigurePart::Legend,
                                     {columnLeft_ + LegendSamplePx + LegendTextGapPx, y + LegendFontPx / 3},
                                     LegendFontPx,
                                     TextAnchor::Start,
                                     Black,
                                     row.text});
        }
    }

    void AddTexts() {
        figure_.texts.push_back(
            {FigurePart::Title, {MarginPx, TitleBaselinePx}, TitleFontPx, TextAnchor::Start, Black, title_});
        double y = captionTop_;
        const auto addLines = [&](FigurePart part, const std::vector<std::string>& lines) {
            for (const std::string& line : lines)
                figure_.texts.push_back(
                    {part, {MarginPx, y += CaptionLinePx}, CaptionFontPx, TextAnchor::Start, CaptionColour, line});
        };
        addLines(FigurePart::Caption, caption_);
        addLines(FigurePart::RunName, runName_);
    }

    const ResultSet& results_;
    const Mesh& mesh_;
    const UniformGrid& grid_;
    const PictureFacts& facts_;
    Figure figure_;
    double magnification_ = 1;
    Bounds undeformed_;
    Bounds extent_;  // undeformed and deformed together
    Drawing drawing_ = Drawing::Elements;
    std::size_t drawnCells_ = 0;
    std::int64_t blocksX_ = 0;
    std::int64_t blocksY_ = 0;
    std::vector<double> blockMax_;  // drawn in blocks: each block's largest stress
    StressRange range_;
    PixelFrame frame_;
    std::string title_;
    std::vector<LegendRow> legend_;
    std::vector<std::string> caption_;
    std::vector<std::string> runName_;
    double scaleBarY_ = 0;
    double columnLeft_ = 0;
    double barTop_ = 0;
    double legendTop_ = 0;
    double captionTop_ = 0;
};

}  // namespace

const char* PartName(FigurePart part) {
    switch (part) {
        case FigurePart::Cell:
            return "cell";
        case FigurePart::Outline:
            return "undeformed";
        case FigurePart::Fixed:
            return "restraint-fixed";
        case FigurePart::Roller:
            return "restraint-roller";
        case FigurePart::Load:
            return "load";
        case FigurePart::Largest:
            return "largest";
        case FigurePart::ScaleBar:
            return "scale-bar";
        case FigurePart::ColourBar:
            return "colour-bar";
        case FigurePart::BarLabel:
            return "colour-bar-label";
        case FigurePart::Legend:
            return "legend";
        case FigurePart::Title:
            return "title";
        case FigurePart::Caption:
            return "caption";
        case FigurePart::RunName:
            return "run-name";
    }
    return "figure";
}

std::string FigureTitle(const UniformGrid& grid, const PictureFacts& facts) {
    std::string title = ValidUtf8(facts.elementName);
    if (!title.empty()) title += "，";
    AppendInteger(title, grid.nx);
    title += " × ";
    AppendInteger(title, grid.ny);
    title += " 个单元";
    for (int line = 0; line < RectangleLineCount; ++line) {
        const std::optional<double>& pressure = facts.conditions.pressures[line];
        if (!pressure) continue;
        title += "，";
        title += EdgeNames[line];
        title += *pressure < 0 ? "拉应力 " : *pressure > 0 ? "压应力 " : "压力 ";
        AppendGeneral(title, std::fabs(*pressure) / PascalsPerMegapascal);
        title += " MPa";
    }
    return title;
}

Figure BuildFigure(const ResultSet& results, const UniformGrid& grid, const PictureFacts& facts) {
    CheckResultSet(results, "SVG picture");
    if (grid.nx < 1 || grid.ny < 1 || grid.Elements() != static_cast<double>(results.mesh->ElementCount()))
        throw std::runtime_error("SVG picture: the grid's element counts do not match the mesh");
    return FigureBuilder(results, grid, facts).Build();
}

}  // namespace torlek::solver
