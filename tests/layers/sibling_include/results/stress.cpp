#include "mesh/grid.h"
// A sibling's header: results does not link solve.
#include "solve/solver.h"
