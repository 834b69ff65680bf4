#include "solve/solver.h"
// Reached through mesh, not linked directly.
#include "platform/pool.h"
