#include "solve/detail/steps.h"
