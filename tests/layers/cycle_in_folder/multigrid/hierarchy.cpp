#include "multigrid/hierarchy.h"
// Beside this file: multigrid/smoother.h.
#include "smoother.h"
