#include "solve/solver.h"
