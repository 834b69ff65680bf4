#include "multigrid/smoother.h"
#include "multigrid/level.h"
