// The VTU file read back by a reader of its own: layout, mesh and results.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <locale>
#include <map>
#include <regex>
#include <stdexcept>
#include <sstream>
#include <string>
#include <vector>

#include "platform/block_output.h"
#include "result_file_models.h"
#include "results/vtu_file.h"
#include "thread_count.h"

namespace torlek::solver {
namespace {

using namespace result_models;

// ---------------------------------------------------------------------------
// A reader for the VTU subset the writer produces.

struct VtuArrayRead {
    std::string section;  // PointData, CellData, Points or Cells
    std::string type;
    int components = 1;
    // Counted from the byte after the underscore, and points at the array's 8-byte length, not at
    // its first value.
    std::uint64_t offset = 0;
    std::vector<unsigned char> bytes;
};

// Goes from the last byte down to the first, so the result does not depend on the byte order of
// the machine. The bytes 01 02 followed by six zeros give 0x0201, which is 513. The caller must
// have checked that eight bytes are there.
std::uint64_t LittleEndianUInt64(const unsigned char* bytes) {
    std::uint64_t value = 0;
    for (int i = 7; i >= 0; --i) value = (value << 8) | bytes[i];
    return value;
}

struct VtuRead {
    // The text before the AppendedData tag and no raw bytes, so a search for a tag name cannot hit
    // array data by chance.
    std::string header;
    std::uint64_t points = 0;
    std::uint64_t cells = 0;
    std::map<std::string, VtuArrayRead> arrays;  // keyed "section/name"

    // A missing key makes at() throw, which fails the test. A wrong type is only recorded, and the
    // bytes are still decoded as doubles, eight at a time: 24 bytes give 3 values.
    std::vector<double> Float64(const std::string& key) const {
        const VtuArrayRead& array = arrays.at(key);
        EXPECT_EQ(array.type, "Float64") << key;
        std::vector<double> values(array.bytes.size() / 8);
        for (std::size_t k = 0; k < values.size(); ++k) {
            const std::uint64_t bits = LittleEndianUInt64(&array.bytes[8 * k]);
            // Copies the bit pattern instead of converting the number, so the value written comes
            // back exactly and the tests can compare with EXPECT_EQ.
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
    // An EXPECT does not leave the function, and an ASSERT cannot be used in one that returns a
    // value, so the early return is spelled out. The caller then gets no arrays.
    if (appended == std::string::npos) return read;
    read.header = file.substr(0, appended);
    // rfind from position 0 can match only at the very start, so a result of 0 means the header
    // begins with exactly this text.
    EXPECT_EQ(read.header.rfind("<?xml version=\"1.0\"?>\n<VTKFile type=\"UnstructuredGrid\" version=\"1.0\" "
                                "byte_order=\"LittleEndian\" header_type=\"UInt64\">",
                                0),
              0u);
    // The underscore marks the start of the raw data. Only spaces and line breaks may stand
    // between the tag and it, and the offsets in the header count from the byte after it.
    const std::size_t underscore = file.find('_', appended + appendedTag.size());
    EXPECT_EQ(file.find_first_not_of(" \n", appended + appendedTag.size()), underscore);
    const std::size_t base = underscore + 1;

    const std::regex piece("<Piece NumberOfPoints=\"(\\d+)\" NumberOfCells=\"(\\d+)\">");
    std::smatch match;
    EXPECT_TRUE(std::regex_search(read.header, match, piece));
    // Without a match the groups hold nothing to convert, and both counts stay 0.
    if (!match.empty()) {
        read.points = std::stoull(match[1]);
        read.cells = std::stoull(match[2]);
    }

    // Matches the tags in file order, either a section's opening or closing tag or a whole
    // DataArray tag. Group 2 is set only for a section, and group 1 holds the slash of a closing
    // tag.
    const std::regex tag("<(/?)(PointData|CellData|Points|Cells)\\b[^>]*>|<DataArray[^>]*/>");
    std::string section;
    // The map sorts by key, so the order in the file is kept here. The pointers stay good because
    // inserting into a std::map does not move its other entries.
    std::vector<VtuArrayRead*> inFileOrder;
    for (auto it = std::sregex_iterator(read.header.begin(), read.header.end(), tag); it != std::sregex_iterator();
         ++it) {
        const std::string text = it->str();
        if ((*it)[2].matched) {
            // A closing tag empties the section, so a DataArray outside the four sections fails
            // the check below.
            section = (*it)[1].length() ? "" : (*it)[2].str();
            continue;
        }
        EXPECT_FALSE(section.empty()) << text;
        EXPECT_EQ(Attribute(text, "format"), "appended") << text;
        VtuArrayRead array;
        array.section = section;
        array.type = Attribute(text, "type");
        const std::string components = Attribute(text, "NumberOfComponents");
        // A tag without NumberOfComponents is an array of single values.
        array.components = components.empty() ? 1 : std::stoi(components);
        array.offset = std::stoull(Attribute(text, "offset"));
        const std::string key = section + "/" + Attribute(text, "Name");
        EXPECT_EQ(read.arrays.count(key), 0u) << key;
        inFileOrder.push_back(&(read.arrays[key] = array));
    }

    // Each array takes its 8-byte length and then its data, so one of 48 bytes at offset 0 puts
    // the next at offset 56. A gap or an overlap shows as a different offset.
    std::uint64_t expectedOffset = 0;
    for (VtuArrayRead* array : inFileOrder) {
        EXPECT_EQ(array->offset, expectedOffset);
        // Both bounds are checked before the bytes are touched: first that the length itself can
        // be read, then that as many bytes follow as it says.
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

// Writes to memory. The string may hold zero bytes, which is why ReadVtu works with sizes and not
// with terminators.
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
    // VTK's number for the cell shape: 9 is the four-node quadrilateral, 23 the eight-node one.
    std::uint8_t cellType;
};

// The file `text` holds the model's mesh and results, value for value.
void ExpectRoundTrip(const ModelResults& model, std::uint8_t cellType, const std::string& text) {
    const VtuRead vtu = ReadVtu(text);
    const std::size_t nodes = model.mesh.nodes.size();
    const std::size_t elements = model.mesh.ElementCount();
    const int nodesPerElement = NodesPerElement(model.mesh.shape);
    EXPECT_EQ(vtu.points, nodes);
    EXPECT_EQ(vtu.cells, elements);
    // One array of points, three for the cells (connectivity, offsets, types), five at the nodes
    // (displacement and four stresses) and four at the centroids.
    EXPECT_EQ(vtu.arrays.size(), 1u + 3u + 5u + 4u);

    const std::vector<double> points = vtu.Float64("Points/Points");
    EXPECT_EQ(vtu.arrays.at("Points/Points").components, 3);
    ASSERT_EQ(points.size(), 3 * nodes);
    const std::vector<double> displacement = vtu.Float64("PointData/displacement");
    EXPECT_EQ(vtu.arrays.at("PointData/displacement").components, 3);
    ASSERT_EQ(displacement.size(), 3 * nodes);
    // The model holds two displacements per node and the file three, the last being zero. Node 4
    // has entries 8 and 9 in the model, and 12, 13 and 14 in the file.
    for (std::size_t n = 0; n < nodes; ++n) {
        EXPECT_EQ(points[3 * n], model.mesh.At(n).x);
        EXPECT_EQ(points[3 * n + 1], model.mesh.At(n).y);
        EXPECT_EQ(points[3 * n + 2], 0.0);
        EXPECT_EQ(displacement[3 * n], model.displacements[2 * n]);
        EXPECT_EQ(displacement[3 * n + 1], model.displacements[2 * n + 1]);
        EXPECT_EQ(displacement[3 * n + 2], 0.0);
    }

    const std::vector<std::int64_t> connectivity = vtu.Int64("Cells/connectivity");
    EXPECT_EQ(connectivity, std::vector<std::int64_t>(model.mesh.connectivity.begin(), model.mesh.connectivity.end()));
    std::vector<std::int64_t> cellEnds;
    // An offset is where a cell's nodes end, not where they begin, so two four-node elements give
    // 4 and 8 with no leading 0.
    for (std::size_t e = 1; e <= elements; ++e) cellEnds.push_back(std::int64_t(e) * nodesPerElement);
    EXPECT_EQ(vtu.Int64("Cells/offsets"), cellEnds);
    EXPECT_EQ(vtu.arrays.at("Cells/types").type, "UInt8");
    EXPECT_EQ(vtu.arrays.at("Cells/types").bytes, std::vector<unsigned char>(elements, cellType));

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
        // The sizes are asserted before the loop because it indexes all four arrays by the model's
        // count. A failed ASSERT leaves this function only, and the calling test goes on.
        ASSERT_EQ(sx.size(), set.stresses.size());
        ASSERT_EQ(sy.size(), set.stresses.size());
        ASSERT_EQ(sxy.size(), set.stresses.size());
        ASSERT_EQ(seqv.size(), set.stresses.size());
        for (std::size_t k = 0; k < set.stresses.size(); ++k) {
            EXPECT_EQ(sx[k], set.stresses[k].sx);
            EXPECT_EQ(sy[k], set.stresses[k].sy);
            EXPECT_EQ(sxy[k], set.stresses[k].sxy);
            // The model does not store this stress, so it is worked out again from the other
            // three. The comparison allows a few units in the last place, where the stored
            // components must match exactly.
            EXPECT_DOUBLE_EQ(seqv[k], PlaneStressVonMises(set.stresses[k]));
        }
    }
}

TEST(VtuFile, RoundTripsMeshAndResults) {
    const VtuCase cases[] = {{"2x1 four-node", GridMesh(2, 1), 9}, {"one eight-node", Quad8Mesh(), 23}};
    for (const VtuCase& c : cases) {
        SCOPED_TRACE(c.name);
        const ModelResults model(c.mesh);
        ExpectRoundTrip(model, c.cellType, VtuText(model.Set()));
    }
}

// Formed in many windows, each on many threads: every array crosses a
// window's end somewhere, and the bytes are the same on any thread count.
TEST(VtuFile, RoundTripsALargeMeshTheSameOnAnyThreads) {
    const ModelResults model(GridMesh(150, 100));
    std::string first;
    // One thread has to come first, since its text is what the later runs are compared with. Only
    // that text is parsed; equal bytes vouch for the rest.
    for (const int threads : {1, 3, ManyThreads()}) {
        SCOPED_TRACE(threads);
        const ThreadCount count(threads);
        const std::string text = VtuText(model.Set());
        if (threads == 1) {
            first = text;
            ExpectRoundTrip(model, 9, text);
        } else {
            // Compared inside EXPECT_TRUE so that a mismatch does not print two whole files.
            EXPECT_TRUE(text == first);
        }
    }
}

// Each window goes to the system from a thread of the loop that fills the
// next: a sink that fails part of the way fails the file with its own
// cause, on any thread count, and what it took is the file's start.
TEST(VtuFile, ASinkThatFailsPartWayFailsTheFileWithItsCause) {
    const ModelResults model(GridMesh(150, 100));
    const std::string whole = VtuText(model.Set());
    for (const int threads : {1, ManyThreads()}) {
        SCOPED_TRACE(threads);
        const ThreadCount count(threads);
        std::string taken;
        BlockStream out([&taken](const char* data, std::size_t bytes) {
            if (taken.size() >= DirectWriteBytes) throw std::runtime_error("cannot write file.vtu: disk full");
            taken.append(data, bytes);
        });
        try {
            WriteVtu(out, model.Set());
            out.flush();
            ADD_FAILURE() << "the failing sink went unnoticed";
        } catch (const std::runtime_error& error) {
            EXPECT_STREQ(error.what(), "cannot write file.vtu: disk full");
        }
        ASSERT_GE(taken.size(), DirectWriteBytes);
        ASSERT_LT(taken.size(), whole.size());
        EXPECT_TRUE(taken == whole.substr(0, taken.size()));
    }
}

TEST(VtuFile, MeshOnlyHasNoDataSections) {
    const Mesh mesh = GridMesh(2, 1);
    // Only the mesh is given, so the points and the three cell arrays are what remains.
    const VtuRead vtu = ReadVtu(VtuText({&mesh}));
    EXPECT_EQ(vtu.header.find("PointData"), std::string::npos);
    EXPECT_EQ(vtu.header.find("CellData"), std::string::npos);
    ASSERT_EQ(vtu.arrays.size(), 4u);
    EXPECT_EQ(vtu.Float64("Points/Points").size(), 3 * mesh.nodes.size());
    EXPECT_EQ(vtu.Int64("Cells/connectivity").size(), mesh.connectivity.size());
    EXPECT_EQ(vtu.Int64("Cells/offsets"), (std::vector<std::int64_t>{4, 8}));
}
}  // namespace
}  // namespace torlek::solver
