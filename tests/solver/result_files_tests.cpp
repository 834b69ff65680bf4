// What both result files share: refusing inconsistent input, and numbers
// written the same whatever the stream's locale.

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
#include "thread_count.h"
#include "results/svg_picture.h"
#include "results/vtu_file.h"

namespace torlek::solver {
namespace {

using namespace result_models;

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

    const UniformGrid grid = UnitGrid(2, 2);

    // Both files refuse these.
    const struct {
        const char* name;
        ResultSet set;
    } cases[] = {
        {"no mesh", {}},
        {"node out of range", {&badNode}},
        {"partial element", {&partialElement}},
        {"displacements short", {&model.mesh, &shortDisplacements}},
        {"stresses short", {&model.mesh, nullptr, &missingCentroid}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::ostringstream out;
        EXPECT_THROW(WriteVtu(out, c.set), std::runtime_error);
        EXPECT_THROW(BuildFigure(c.set, grid, {}), std::runtime_error);
    }

    // The picture also refuses a grid that is not the mesh's.
    const struct {
        const char* name;
        UniformGrid grid;
    } grids[] = {
        {"grid mismatch", UnitGrid(3, 2)},
        {"grid half given", UnitGrid(4, 0)},
        {"grid negative", UnitGrid(-2, -2)},
    };
    for (const auto& c : grids) {
        SCOPED_TRACE(c.name);
        EXPECT_THROW(BuildFigure(model.Set(), c.grid, {}), std::runtime_error);
    }
}

// The node numbers are checked on every core in blocks: a wrong one is
// found in the last block and on any thread count.
TEST(ResultFiles, RejectANodeOutOfRangeInALargeMesh) {
    const ModelResults model(GridMesh(300, 300));  // 360,000 node numbers
    for (const int bad : {-1, static_cast<int>(model.mesh.nodes.size())}) {
        for (const int threads : {1, ManyThreads()}) {
            SCOPED_TRACE(threads);
            const ThreadCount count(threads);
            Mesh mesh = model.mesh;
            mesh.connectivity[mesh.connectivity.size() - 2] = bad;
            std::ostringstream out;
            EXPECT_THROW(WriteVtu(out, {&mesh}), std::runtime_error);
            EXPECT_THROW(BuildFigure({&mesh}, UnitGrid(300, 300), {}), std::runtime_error);
        }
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
    const ResultSet set = model.Set();
    const UniformGrid grid = UnitGrid(40, 30);
    std::ostringstream plainSvg, localSvg, plainVtu, localVtu;
    localSvg.imbue(std::locale(std::locale::classic(), new CommaDecimals));
    localVtu.imbue(std::locale(std::locale::classic(), new CommaDecimals));
    const Figure figure = BuildFigure(set, grid, {});
    WriteSvg(plainSvg, figure);
    WriteSvg(localSvg, figure);
    WriteVtu(plainVtu, set);
    WriteVtu(localVtu, set);
    EXPECT_EQ(localSvg.str(), plainSvg.str());
    EXPECT_EQ(localVtu.str(), plainVtu.str());
    EXPECT_NE(plainVtu.str().find("NumberOfCells=\"1200\""), std::string::npos);
}

}  // namespace
}  // namespace torlek::solver
