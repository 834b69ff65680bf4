#include "multigrid/vector.h"
