// Included by all, in no cycle.
#include "platform/timer.h"
