// Two modules of one folder, each including the other.
#include "platform/timer.h"
