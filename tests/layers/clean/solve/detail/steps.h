// A nested folder is in its top folder's layer.
#include "mesh/grid.h"
