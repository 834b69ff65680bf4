#include "platform/timer.h"
#include "platform/clock.h"
