#include "results/svg_picture.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/listing_text.h"
#include "platform/parallel_for.h"
#include "results/xml_text.h"

namespace torlek::solver {
namespace {

constexpr std::size_t OutputBufferBytes = 1 << 16;
constexpr std::int64_t CellsPerPart = 1024;  // cells written per block, on every core
constexpr int CoordinateDecimals = 2;
constexpr double DefaultFontPx = 14;
constexpr const char* DashPattern = "6,4";
constexpr const char* HaloWidth = "3";
constexpr const char* BarGradientId = "colour-scale";

void AppendNumber(std::string& text, double value) { AppendFixed(text, value, CoordinateDecimals); }

void AppendColour(std::string& text, const Colour& colour) {
    static const char hex[] = "0123456789abcdef";
    text += '#';
    for (const std::uint8_t c : {colour.r, colour.g, colour.b}) {
        text += hex[c >> 4];
        text += hex[c & 15];
    }
}

// name="value" with a leading space.
void AppendAttribute(std::string& text, const char* name, double value) {
    text += ' ';
    text += name;
    text += "=\"";
    AppendNumber(text, value);
    text += '"';
}
void AppendAttribute(std::string& text, const char* name, const Colour& colour) {
    text += ' ';
    text += name;
    text += "=\"";
    AppendColour(text, colour);
    text += '"';
}

void AppendPoint(std::string& text, const Pixel& p) {
    AppendNumber(text, p.x);
    text += ',';
    AppendNumber(text, p.y);
}

void AppendCell(std::string& text, const FilledPolygon& cell, bool edges) {
    text += "<polygon";
    AppendAttribute(text, "fill", cell.fill);
    // Stroked in its own colour so neighbouring cells leave no hairline gaps.
    if (!edges) AppendAttribute(text, "stroke", cell.fill);
    text += " points=\"";
    for (std::size_t k = 0; k < cell.points.size(); ++k) {
        if (k) text += ' ';
        AppendPoint(text, cell.points[k]);
    }
    text += "\"/>\n";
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

  private:
    std::ostream& out_;
    std::string text_;
};

class SvgWriter {
  public:
    SvgWriter(const Figure& figure, std::ostream& out) : figure_(figure), svg_(out) {}

    void Write() {
        WriteHeader();
        WriteCells();
        for (const Polyline& line : figure_.lines) WriteLine(line);
        for (const Circle& circle : figure_.circles) WriteCircle(circle);
        for (const Arrow& arrow : figure_.arrows) WriteArrow(arrow);
        WriteColourBar();
        for (const FigureText& text : figure_.texts) WriteText(text);
        svg_.Text() += "</svg>\n";
        svg_.Flush();
    }

  private:
    void Open(const char* element, FigurePart part) {
        std::string& t = svg_.Text();
        t += '<';
        t += element;
        t += " class=\"";
        t += PartName(part);
        t += '"';
    }

    void WriteHeader() {
        std::string& t = svg_.Text();
        t += "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"";
        AppendFixed(t, figure_.width, 0);
        t += "\" height=\"";
        AppendFixed(t, figure_.height, 0);
        t += "\" viewBox=\"0 0 ";
        AppendFixed(t, figure_.width, 0);
        t += ' ';
        AppendFixed(t, figure_.height, 0);
        t += "\" font-family=\"sans-serif\" font-size=\"";
        AppendFixed(t, DefaultFontPx, 0);
        t += "\">\n<rect width=\"100%\" height=\"100%\"";
        AppendAttribute(t, "fill", figure_.background);
        t += "/>\n";
    }

    // In parts on every core, put out in order.
    void WriteCells() {
        std::string& t = svg_.Text();
        t += "<g class=\"cells\" stroke-linejoin=\"round\"";
        if (figure_.cellEdges) {
            AppendAttribute(t, "stroke", figure_.cellEdgeColour);
            AppendAttribute(t, "stroke-width", figure_.cellEdgeWidth);
        } else {
            // Wide enough to cover the anti-aliased seams between cells.
            t += " stroke-width=\"1\"";
        }
        t += ">\n";
        const std::vector<std::string> parts = ParallelParts(
            static_cast<std::int64_t>(figure_.cells.size()), CellsPerPart, [&](std::int64_t first, std::int64_t last) {
                std::string part;
                for (auto c = static_cast<std::size_t>(first); c < static_cast<std::size_t>(last); ++c)
                    AppendCell(part, figure_.cells[c], figure_.cellEdges);
                return part;
            });
        for (const std::string& part : parts) {
            svg_.Text() += part;
            svg_.MaybeFlush();
        }
        svg_.Text() += "</g>\n";
    }

    void WriteLine(const Polyline& line) {
        if (line.points.empty()) return;
        Open("path", line.part);
        std::string& t = svg_.Text();
        t += " fill=\"none\"";
        AppendAttribute(t, "stroke", line.colour);
        AppendAttribute(t, "stroke-width", line.width);
        if (line.dashed) {
            t += " stroke-dasharray=\"";
            t += DashPattern;
            t += '"';
        }
        t += " d=\"";
        for (std::size_t k = 0; k < line.points.size(); ++k) {
            t += k ? " L" : "M";
            AppendPoint(t, line.points[k]);
            svg_.MaybeFlush();
        }
        svg_.Text() += line.closed ? " Z\"/>\n" : "\"/>\n";
    }

    void WriteCircle(const Circle& circle) {
        Open("circle", circle.part);
        std::string& t = svg_.Text();
        AppendAttribute(t, "cx", circle.centre.x);
        AppendAttribute(t, "cy", circle.centre.y);
        AppendAttribute(t, "r", circle.radius);
        if (circle.filled)
            AppendAttribute(t, "fill", circle.fill);
        else
            t += " fill=\"none\"";
        AppendAttribute(t, "stroke", circle.stroke);
        AppendAttribute(t, "stroke-width", circle.width);
        t += "/>\n";
    }

    // The shaft stops where the head begins, so its end does not blunt the tip.
    void WriteArrow(const Arrow& arrow) {
        const double dx = arrow.head.x - arrow.tail.x;
        const double dy = arrow.head.y - arrow.tail.y;
        const double length = std::hypot(dx, dy);
        if (!(length > 0)) return;
        const Pixel along{dx / length, dy / length};
        const Pixel across{-along.y, along.x};
        const Pixel base{arrow.head.x - arrow.headLength * along.x, arrow.head.y - arrow.headLength * along.y};
        const double half = arrow.headWidth / 2;
        Open("path", arrow.part);
        std::string& t = svg_.Text();
        t += " fill=\"none\"";
        AppendAttribute(t, "stroke", arrow.colour);
        AppendAttribute(t, "stroke-width", arrow.width);
        t += " d=\"M";
        AppendPoint(t, arrow.tail);
        t += " L";
        AppendPoint(t, base);
        t += "\"/>\n";
        Open("path", arrow.part);
        AppendAttribute(t, "fill", arrow.colour);
        t += " d=\"M";
        AppendPoint(t, arrow.head);
        t += " L";
        AppendPoint(t, {base.x + half * across.x, base.y + half * across.y});
        t += " L";
        AppendPoint(t, {base.x - half * across.x, base.y - half * across.y});
        t += " Z\"/>\n";
    }

    void WriteColourBar() {
        const ColourBar& bar = figure_.colourBar;
        if (!bar.shown || bar.stops.empty()) return;
        std::string& t = svg_.Text();
        const bool gradient = bar.stops.size() > 1;
        if (gradient) {
            // Low at the bottom: the gradient runs from y = 1 up to y = 0.
            t += "<defs><linearGradient id=\"";
            t += BarGradientId;
            t += "\" x1=\"0\" y1=\"1\" x2=\"0\" y2=\"0\">";
            for (const ColourStop& stop : bar.stops) {
                t += "<stop offset=\"";
                AppendFixed(t, stop.offset, 4);
                t += '"';
                AppendAttribute(t, "stop-color", stop.colour);
                t += "/>";
            }
            t += "</linearGradient></defs>\n";
        }
        Open("rect", FigurePart::ColourBar);
        AppendAttribute(t, "x", bar.left);
        AppendAttribute(t, "y", bar.top);
        AppendAttribute(t, "width", bar.width);
        AppendAttribute(t, "height", bar.height);
        if (gradient) {
            t += " fill=\"url(#";
            t += BarGradientId;
            t += ")\"";
        } else {
            AppendAttribute(t, "fill", bar.stops.front().colour);
        }
        t += " stroke=\"#000000\" stroke-width=\"0.5\"/>\n";
        if (bar.clipped) {
            t += "<rect class=\"colour-bar-clipped\"";
            AppendAttribute(t, "x", bar.left);
            AppendAttribute(t, "y", bar.clippedTop);
            AppendAttribute(t, "width", bar.width);
            AppendAttribute(t, "height", bar.clippedHeight);
            AppendAttribute(t, "fill", bar.clippedColour);
            t += " stroke=\"#000000\" stroke-width=\"0.5\"/>\n";
        }
    }

    void WriteText(const FigureText& text) {
        Open("text", text.part);
        std::string& t = svg_.Text();
        AppendAttribute(t, "x", text.at.x);
        AppendAttribute(t, "y", text.at.y);
        AppendAttribute(t, "font-size", text.size);
        AppendAttribute(t, "fill", text.colour);
        if (text.anchor != TextAnchor::Start)
            t += text.anchor == TextAnchor::Middle ? " text-anchor=\"middle\"" : " text-anchor=\"end\"";
        if (text.halo) {
            t += " stroke=\"#ffffff\" stroke-width=\"";
            t += HaloWidth;
            t += "\" paint-order=\"stroke\" stroke-linejoin=\"round\"";
        }
        t += '>';
        t += XmlEscaped(text.text);
        t += "</text>\n";
        svg_.MaybeFlush();
    }

    const Figure& figure_;
    SvgText svg_;
};

}  // namespace

void WriteSvg(std::ostream& out, const Figure& figure) {
    SvgWriter(figure, out).Write();
    if (!out) throw std::runtime_error("SVG picture: the output stream failed while writing");
}

}  // namespace torlek::solver
