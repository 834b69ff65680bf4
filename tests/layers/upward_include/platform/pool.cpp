#include "platform/pool.h"
// Up two layers, by a path from this file's folder.
#include "../mesh/grid.h"
