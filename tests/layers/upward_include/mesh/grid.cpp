#include "mesh/grid.h"
// Up a layer: mesh links only platform.
#include "solve/solver.h"
