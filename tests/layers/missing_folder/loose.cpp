// A file outside every folder is in no layer.
#include "mesh/grid.h"
