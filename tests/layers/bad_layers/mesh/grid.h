#include "platform/pool.h"
