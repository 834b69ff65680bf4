#include "results/vtu_file.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/block_output.h"
#include "platform/parallel_for.h"

namespace torlek::solver {
namespace {

// The appended block is formed in windows, each filled on every core in
// chunks of about ChunkBytes, two chunks a thread, and written in one
// write: small enough to stay in the cache, and at least DirectWriteBytes, so
// that the stream hands the window to the system as it stands rather than
// copying it into a block first.
constexpr std::uint64_t ChunkBytes = 64 * 1024;
// Cell type codes of the VTK format, written once per element in the "types" array.
constexpr std::uint8_t VtkQuad = 9;
constexpr std::uint8_t VtkQuadraticQuad = 23;

// StoreFloat64 passes on the bit pattern of a double, which matches the file's Float64 only under
// this condition.
static_assert(sizeof(double) == 8 && std::numeric_limits<double>::is_iec559, "IEEE 754 doubles");

// Little-endian bytes whatever the host's byte order: copied where the
// host's is little-endian, assembled by shifts elsewhere.
void StoreUInt64(char* out, std::uint64_t value) {
#if defined(__BYTE_ORDER__) && defined(__ORDER_LITTLE_ENDIAN__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    std::memcpy(out, &value, sizeof value);
#else
    // The lowest byte goes first: 258 (0x0102) becomes 2, 1 and six zeros.
    for (int i = 0; i < 8; ++i) out[i] = static_cast<char>(value >> (8 * i));
#endif
}
// The bits are copied into an integer so that doubles share the byte order handling of
// StoreUInt64.
void StoreFloat64(char* out, double value) {
    std::uint64_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    StoreUInt64(out, bits);
}

// The type name as the header spells it, with the bytes one value takes. The bytes must agree with
// what a fill function writes per value, since sizes and offsets are computed from them.
struct VtkType {
    const char* name;
    std::size_t bytes;
};
constexpr VtkType Float64{"Float64", 8};
constexpr VtkType Int64{"Int64", 8};
constexpr VtkType UInt8{"UInt8", 1};

// One DataArray: how it is declared and how its values are formed. An item
// is one value of each component; fill(first, last, out) puts the bytes of
// items [first, last) at out, and may run on any thread.
struct VtuArray {
    const char* name;
    VtkType type;
    int components;
    std::uint64_t items;
    // Chunks of one array are filled at the same time, so a fill must write exactly its own items'
    // bytes and change no shared state.
    std::function<void(std::uint64_t first, std::uint64_t last, char* out)> fill;

    std::uint64_t ItemBytes() const { return static_cast<std::uint64_t>(components) * type.bytes; }
    // Data bytes only. The 8-byte count in front of each array is added separately by
    // WriteAppended and by placeNext in WriteVtu, and the two must agree.
    std::uint64_t Bytes() const { return items * ItemBytes(); }
};

// One value of each stress, value(stress) giving it.
template <typename Value>
VtuArray StressArray(const char* name, const std::vector<Stress>& stresses, Value value) {
    // The vector is held by reference, so it must outlive the returned array; the small value
    // function is copied in.
    return {name, Float64, 1, stresses.size(), [&stresses, value](std::uint64_t first, std::uint64_t last, char* out) {
                for (std::uint64_t k = first; k < last; ++k, out += 8) StoreFloat64(out, value(stresses[k]));
            }};
}

// The stress arrays and the equivalents, each written at the nodes and at
// the element centres.
std::vector<VtuArray> StressData(const std::vector<Stress>& stresses, const std::vector<double>& vonMises) {
    return {StressArray("SX", stresses, [](const Stress& s) { return s.sx; }),
            StressArray("SY", stresses, [](const Stress& s) { return s.sy; }),
            StressArray("SXY", stresses, [](const Stress& s) { return s.sxy; }),
            {"SEQV", Float64, 1, vonMises.size(), [&vonMises](std::uint64_t first, std::uint64_t last, char* out) {
                 for (std::uint64_t k = first; k < last; ++k, out += 8) StoreFloat64(out, vonMises[k]);
             }}};
}

// x, y and a zero z for each of `count` items, get(k, x, y) giving item k's.
template <typename Get>
VtuArray PlanarVectors(const char* name, std::size_t count, Get get) {
    // VTK points and vectors have three components, hence a zero z for a plane model and 24 bytes
    // an item.
    return {name, Float64, 3, count, [get](std::uint64_t first, std::uint64_t last, char* out) {
                for (std::uint64_t k = first; k < last; ++k, out += 24) {
                    double x = 0, y = 0;
                    get(static_cast<std::size_t>(k), x, y);
                    StoreFloat64(out, x);
                    StoreFloat64(out + 8, y);
                    StoreFloat64(out + 16, 0);
                }
            }};
}

// Items [first, first + count) of an array, at byte `at` of a window.
struct WindowPart {
    const VtuArray* array;
    std::uint64_t first, count;
    std::size_t at;
};

// The appended block, in windows that take turns: while one is filled on
// every core, a thread of the same loop hands the one before it to the
// system, so that the system's copy of each window overlaps the filling of
// the next. On one thread the two happen one after the other, as they must.
class AppendedWriter {
  public:
    AppendedWriter(std::ostream& out, std::uint64_t total) : out_(out) {
        const std::uint64_t windowBytes =
            std::max<std::uint64_t>(DirectWriteBytes, 2 * ChunkBytes * static_cast<std::uint64_t>(LoopThreads()));
        windowBytes_ = static_cast<std::size_t>(std::min(total, windowBytes));
        // Uninitialised: every byte handed on is filled first.
        for (std::unique_ptr<char[]>& window : windows_) window.reset(new char[windowBytes_]);
    }

    // Each array's byte count (UInt64) and then its bytes, in order.
    void Write(const std::vector<const VtuArray*>& arrays) {
        for (const VtuArray* array : arrays) {
            if (Room() < sizeof(std::uint64_t)) NextWindow();
            StoreUInt64(Filling() + used_, array->Bytes());
            used_ += sizeof(std::uint64_t);
            const std::uint64_t itemBytes = array->ItemBytes();
            for (std::uint64_t first = 0; first < array->items;) {
                const std::uint64_t room = Room() / itemBytes;
                if (room == 0) {
                    NextWindow();
                    continue;
                }
                const std::uint64_t count = std::min(room, array->items - first);
                parts_.push_back({array, first, count, used_});
                used_ += static_cast<std::size_t>(count * itemBytes);
                first += count;
            }
        }
        NextWindow();
        HandOn(1 - filling_);
    }

  private:
    char* Filling() { return windows_[filling_].get(); }
    std::size_t Room() const { return windowBytes_ - used_; }

    // Fills the window being planned while the one before goes to the
    // system; then the roles swap.
    void NextWindow() {
        struct Chunk {
            const WindowPart* part;
            std::uint64_t first, last;  // of the part's items
        };
        std::vector<Chunk> chunks;
        for (const WindowPart& part : parts_) {
            const std::uint64_t chunkItems = std::max<std::uint64_t>(1, ChunkBytes / part.array->ItemBytes());
            for (std::uint64_t first = 0; first < part.count; first += chunkItems)
                chunks.push_back({&part, first, std::min(part.count, first + chunkItems)});
        }
        char* window = Filling();
        const int previous = 1 - filling_;
        // Range 0 hands on the previous window, the others fill a chunk each.
        ParallelFor(static_cast<std::int64_t>(chunks.size()) + 1, 1, [&](std::int64_t k, std::int64_t) {
            if (k == 0) return HandOn(previous);
            const Chunk& chunk = chunks[static_cast<std::size_t>(k - 1)];
            const WindowPart& part = *chunk.part;
            part.array->fill(part.first + chunk.first, part.first + chunk.last,
                             window + part.at + static_cast<std::size_t>(chunk.first * part.array->ItemBytes()));
        });
        filled_[filling_] = used_;
        filling_ = previous;
        used_ = 0;
        parts_.clear();
    }

    void HandOn(int window) {
        if (filled_[window] == 0) return;
        out_.write(windows_[window].get(), static_cast<std::streamsize>(filled_[window]));
        filled_[window] = 0;
    }

    std::ostream& out_;
    std::size_t windowBytes_ = 0;
    std::unique_ptr<char[]> windows_[2];
    std::size_t filled_[2] = {0, 0};  // bytes waiting to be handed on
    int filling_ = 0;
    std::size_t used_ = 0;
    std::vector<WindowPart> parts_;  // of the window being planned
};

void WriteAppended(std::ostream& out, const std::vector<const VtuArray*>& arrays) {
    std::uint64_t total = 0;
    for (const VtuArray* array : arrays) total += sizeof(std::uint64_t) + array->Bytes();
    AppendedWriter(out, total).Write(arrays);
}

// A 64-bit value has at most 20 digits, so the buffer suffices. to_chars ignores the locale, which
// keeps digit separators out of the XML, and adds no ending zero, hence the explicit end.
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
    // One component is the format's default and is left out.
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
        const StressField& stresses = *results.stresses;
        for (VtuArray& array : StressData(stresses.nodal, stresses.nodalVonMises))
            pointData.push_back(std::move(array));
        cellData = StressData(stresses.centroid, stresses.centroidVonMises);
    }
    const VtuArray points = PlanarVectors("Points", mesh.nodes.size(), [&mesh](std::size_t n, double& x, double& y) {
        const Point at = mesh.At(n);
        x = at.x, y = at.y;
    });
    const std::int64_t nodesPerElement = NodesPerElement(mesh.shape);
    const std::uint8_t cellType = mesh.shape == ElementShape::Quad4 ? VtkQuad : VtkQuadraticQuad;
    const std::vector<VtuArray> cells = {
        {"connectivity", Int64, 1, mesh.connectivity.size(),
         [&mesh](std::uint64_t first, std::uint64_t last, char* out) {
             for (std::uint64_t k = first; k < last; ++k, out += 8)
                 StoreUInt64(out, static_cast<std::uint64_t>(static_cast<std::int64_t>(mesh.connectivity[k])));
         }},
        {"offsets", Int64, 1, elements,
         [nodesPerElement](std::uint64_t first, std::uint64_t last, char* out) {
             for (std::uint64_t element = first + 1; element <= last; ++element, out += 8)
                 StoreUInt64(out, static_cast<std::uint64_t>(static_cast<std::int64_t>(element) * nodesPerElement));
         }},
        {"types", UInt8, 1, elements, [cellType](std::uint64_t first, std::uint64_t last, char* out) {
             std::memset(out, static_cast<char>(cellType), static_cast<std::size_t>(last - first));
         }}};

    std::uint64_t offset = 0;
    auto placeNext = [&offset](const VtuArray& array) {
        const std::uint64_t at = offset;
        offset += sizeof(std::uint64_t) + array.Bytes();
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

    std::vector<const VtuArray*> appended;
    for (const VtuArray& array : pointData) appended.push_back(&array);
    for (const VtuArray& array : cellData) appended.push_back(&array);
    appended.push_back(&points);
    for (const VtuArray& array : cells) appended.push_back(&array);
    WriteAppended(out, appended);

    static const char closing[] = "\n  </AppendedData>\n</VTKFile>\n";
    out.write(closing, sizeof closing - 1);
    if (!out) throw std::runtime_error("VTU file: the output stream failed while writing");
}

}  // namespace torlek::solver
