// A module includes its own header: no cycle.
#include "platform/pool.h"
