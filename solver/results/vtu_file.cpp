#include "results/vtu_file.h"

#include <array>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

namespace torlek::solver {
namespace {

constexpr std::size_t OutputBufferBytes = 1 << 16;
constexpr std::uint8_t VtkQuad = 9;
constexpr std::uint8_t VtkQuadraticQuad = 23;

// Buffered little-endian bytes, assembled by shifts so the result does not
// depend on the host's byte order.
class LittleEndianWriter {
  public:
    explicit LittleEndianWriter(std::ostream& out) : out_(out) {}
    ~LittleEndianWriter() = default;
    LittleEndianWriter(const LittleEndianWriter&) = delete;
    LittleEndianWriter& operator=(const LittleEndianWriter&) = delete;

    void UInt64(std::uint64_t value) {
        char* bytes = Reserve(8);
        for (int i = 0; i < 8; ++i) bytes[i] = static_cast<char>(value >> (8 * i));
    }
    void Int64(std::int64_t value) { UInt64(static_cast<std::uint64_t>(value)); }
    void Float64(double value) {
        static_assert(sizeof(double) == 8 && std::numeric_limits<double>::is_iec559, "IEEE 754 doubles");
        std::uint64_t bits;
        std::memcpy(&bits, &value, sizeof bits);
        UInt64(bits);
    }
    void UInt8(std::uint8_t value) { *Reserve(1) = static_cast<char>(value); }
    void Flush() {
        out_.write(buffer_.data(), static_cast<std::streamsize>(used_));
        used_ = 0;
    }

  private:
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

struct VtkType {
    const char* name;
    std::size_t bytes;
};
constexpr VtkType Float64{"Float64", 8};
constexpr VtkType Int64{"Int64", 8};
constexpr VtkType UInt8{"UInt8", 1};

// One DataArray: how it is declared and how its values are written.
struct VtuArray {
    const char* name;
    VtkType type;
    int components;
    std::uint64_t values;  // components included
    std::function<void(LittleEndianWriter&)> write;
};

// The stress arrays, each written at the nodes and at the element centres.
struct StressArray {
    const char* name;
    double (*value)(const Stress&);
};
constexpr StressArray StressArrays[] = {
    {"SX", [](const Stress& s) { return s.sx; }},
    {"SY", [](const Stress& s) { return s.sy; }},
    {"SXY", [](const Stress& s) { return s.sxy; }},
    {"SEQV", [](const Stress& s) { return s.VonMises(); }},
};

std::vector<VtuArray> StressData(const std::vector<Stress>& stresses) {
    std::vector<VtuArray> arrays;
    for (const StressArray& stress : StressArrays)
        arrays.push_back({stress.name, Float64, 1, stresses.size(), [&stresses, stress](LittleEndianWriter& writer) {
                              for (const Stress& s : stresses) writer.Float64(stress.value(s));
                          }});
    return arrays;
}

// x, y and a zero z for each of `count` items.
VtuArray PlanarVectors(const char* name, std::size_t count, std::function<void(std::size_t, double&, double&)> get) {
    return {name, Float64, 3, 3 * static_cast<std::uint64_t>(count), [count, get](LittleEndianWriter& writer) {
                for (std::size_t k = 0; k < count; ++k) {
                    double x = 0, y = 0;
                    get(k, x, y);
                    writer.Float64(x);
                    writer.Float64(y);
                    writer.Float64(0);
                }
            }};
}

std::string Decimal(std::uint64_t value) {
    char text[24];
    const auto end = std::to_chars(text, text + sizeof text, value).ptr;
    return std::string(text, end);
}

void AppendDataArray(std::string& xml, const VtuArray& array, std::uint64_t offset) {
    xml += "        <DataArray type=\"";
    xml += array.type.name;
    xml += "\" Name=\"";
    xml += array.name;
    xml += '"';
    if (array.components != 1) {
        xml += " NumberOfComponents=\"";
        xml += Decimal(static_cast<std::uint64_t>(array.components));
        xml += '"';
    }
    xml += " format=\"appended\" offset=\"";
    xml += Decimal(offset);
    xml += "\"/>\n";
}

}  // namespace

void WriteVtu(std::ostream& out, const ResultSet& results, const std::string& runName) {
    CheckResultSet(results, "VTU file");
    const Mesh& mesh = *results.mesh;
    const std::uint64_t nodes = mesh.nodes.size();
    const std::uint64_t elements = mesh.ElementCount();

    // In the order they appear in the header, which is also their order in
    // the appended block.
    std::vector<VtuArray> pointData;
    std::vector<VtuArray> cellData;
    if (results.displacements) {
        const std::vector<double>& u = *results.displacements;
        pointData.push_back(PlanarVectors("displacement", mesh.nodes.size(), [&u](std::size_t n, double& x, double& y) {
            x = u[2 * n], y = u[2 * n + 1];
        }));
    }
    if (results.stresses) {
        for (VtuArray& array : StressData(results.stresses->nodal)) pointData.push_back(std::move(array));
        cellData = StressData(results.stresses->centroid);
    }
    const VtuArray points = PlanarVectors("Points", mesh.nodes.size(), [&mesh](std::size_t n, double& x, double& y) {
        const Point at = mesh.At(n);
        x = at.x, y = at.y;
    });
    const std::int64_t nodesPerElement = NodesPerElement(mesh.shape);
    const std::uint8_t cellType = mesh.shape == ElementShape::Quad4 ? VtkQuad : VtkQuadraticQuad;
    const std::vector<VtuArray> cells = {
        {"connectivity", Int64, 1, mesh.connectivity.size(),
         [&mesh](LittleEndianWriter& writer) {
             for (int node : mesh.connectivity) writer.Int64(node);
         }},
        {"offsets", Int64, 1, elements,
         [elements, nodesPerElement](LittleEndianWriter& writer) {
             for (std::uint64_t element = 1; element <= elements; ++element)
                 writer.Int64(static_cast<std::int64_t>(element) * nodesPerElement);
         }},
        {"types", UInt8, 1, elements, [elements, cellType](LittleEndianWriter& writer) {
             for (std::uint64_t element = 0; element < elements; ++element) writer.UInt8(cellType);
         }}};

    std::uint64_t offset = 0;
    auto placeNext = [&offset](const VtuArray& array) {
        const std::uint64_t at = offset;
        offset += sizeof(std::uint64_t) + array.values * array.type.bytes;
        return at;
    };

    std::string xml =
        "<?xml version=\"1.0\"?>\n"
        "<VTKFile type=\"UnstructuredGrid\" version=\"1.0\" byte_order=\"LittleEndian\" header_type=\"UInt64\">\n"
        "  <UnstructuredGrid>\n";
    if (!runName.empty()) {
        // VTK's ASCII strings: each byte as a number, the string ended by 0.
        xml +=
            "    <FieldData>\n      <DataArray type=\"String\" Name=\"TORLEK run\" NumberOfTuples=\"1\" "
            "format=\"ascii\">\n       ";
        for (const char c : runName) xml += " " + std::to_string(static_cast<unsigned char>(c));
        xml += " 0\n      </DataArray>\n    </FieldData>\n";
    }
    xml += "    <Piece NumberOfPoints=\"" + Decimal(nodes) + "\" NumberOfCells=\"" + Decimal(elements) + "\">\n";
    if (!pointData.empty()) {
        xml += "      <PointData";
        if (results.stresses) xml += " Scalars=\"SEQV\"";
        if (results.displacements) xml += " Vectors=\"displacement\"";
        xml += ">\n";
        for (const VtuArray& array : pointData) AppendDataArray(xml, array, placeNext(array));
        xml += "      </PointData>\n";
    }
    if (!cellData.empty()) {
        xml += "      <CellData Scalars=\"SEQV\">\n";
        for (const VtuArray& array : cellData) AppendDataArray(xml, array, placeNext(array));
        xml += "      </CellData>\n";
    }
    xml += "      <Points>\n";
    AppendDataArray(xml, points, placeNext(points));
    xml += "      </Points>\n      <Cells>\n";
    for (const VtuArray& array : cells) AppendDataArray(xml, array, placeNext(array));
    xml += "      </Cells>\n    </Piece>\n  </UnstructuredGrid>\n  <AppendedData encoding=\"raw\">\n   _";
    out.write(xml.data(), static_cast<std::streamsize>(xml.size()));

    LittleEndianWriter writer(out);
    auto writeArray = [&](const VtuArray& array) {
        writer.UInt64(array.values * array.type.bytes);
        array.write(writer);
    };
    for (const VtuArray& array : pointData) writeArray(array);
    for (const VtuArray& array : cellData) writeArray(array);
    writeArray(points);
    for (const VtuArray& array : cells) writeArray(array);
    writer.Flush();

    static const char closing[] = "\n  </AppendedData>\n</VTKFile>\n";
    out.write(closing, sizeof closing - 1);
    if (!out) throw std::runtime_error("VTU file: the output stream failed while writing");
}

}  // namespace torlek::solver
