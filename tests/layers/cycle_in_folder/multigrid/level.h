// Closes the cycle hierarchy -> smoother -> level -> hierarchy.
#include "multigrid/hierarchy.h"
