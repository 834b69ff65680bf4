#pragma once
// Small models with a distinct value in every slot, and a reader for the
// attributes of the XML the result files are written in.

#include <string>
#include <vector>

#include "results/result_set.h"
#include "mesh/uniform_grid.h"

namespace torlek::solver::result_models {

// nx x ny unit squares, nodes row by row, elements row by row.
inline Mesh GridMesh(int nx, int ny) {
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

// The grid GridMesh(nx, ny) is.
inline UniformGrid UnitGrid(int nx, int ny) { return {nx, ny, 1, 1}; }

// One eight-node element on [0, 2] x [0, 1]: corners counter-clockwise, then
// the mid-sides of edges 1-2, 2-3, 3-4, 4-1. The nodes are stored out of
// element order so that the connectivity is not the identity.
inline Mesh Quad8Mesh() {
    Mesh mesh;
    mesh.shape = ElementShape::Quad8;
    mesh.nodes = {{1, 0}, {0, 0}, {2, 0}, {2, 0.5}, {2, 1}, {1, 1}, {0, 1}, {0, 0.5}};
    mesh.connectivity = {1, 2, 4, 6, 0, 3, 5, 7};
    return mesh;
}
// The grid Quad8Mesh is.
constexpr UniformGrid Quad8Grid{1, 1, 2, 1};

// Results with a distinct value in every slot.
struct ModelResults {
    Mesh mesh;
    std::vector<double> displacements;
    // Mutable: Set() works out the equivalents of whatever a test set the
    // stresses to.
    mutable StressField stresses;

    explicit ModelResults(Mesh m) : mesh(std::move(m)) {
        for (std::size_t n = 0; n < mesh.nodes.size(); ++n) {
            displacements.push_back(1e-3 * (n + 1));
            displacements.push_back(-2e-3 * (n + 1));
            stresses.nodal.push_back({1e6 * (n + 1), -3e5 * (n + 1), 7e4 * (n + 1)});
        }
        for (std::size_t e = 0; e < mesh.ElementCount(); ++e)
            stresses.centroid.push_back({2e6 * (e + 1), 5e5 * (e + 1), -4e5 * (e + 1)});
    }
    ResultSet Set() const {
        stresses.FindVonMises();
        return {&mesh, &displacements, &stresses};
    }
};

inline double PlaneStressVonMises(const Stress& s) {
    return std::sqrt(s.sx * s.sx - s.sx * s.sy + s.sy * s.sy + 3 * s.sxy * s.sxy);
}

// The value of name="..." in one tag's text; empty when absent.
inline std::string Attribute(const std::string& tag, const std::string& name) {
    const std::string key = " " + name + "=\"";
    const std::size_t at = tag.find(key);
    if (at == std::string::npos) return {};
    const std::size_t begin = at + key.size();
    return tag.substr(begin, tag.find('"', begin) - begin);
}

}  // namespace torlek::solver::result_models
