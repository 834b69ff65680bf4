// The lowest layer: the standard library only.
#include <vector>
