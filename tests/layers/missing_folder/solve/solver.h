#include "mesh/grid.h"
