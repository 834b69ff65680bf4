#include "mesh/grid.h"
// Up a layer, into a module that includes this one.
#include "solve/solver.h"
