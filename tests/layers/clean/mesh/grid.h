// Angle includes, headers outside the layers and lines commented out
// include no layer.
#include <solve/solver.h>
#include "fixed_paths.h"
// #include "solve/solver.h"
#include "platform/pool.h"
