#include "mesh/grid.h"
// A bare name is found beside the including file.
#  include "grid_cell.hpp"
