#pragma once
// The picture of the solved plate as file.svg: the figure (figure.h) drawn
// primitive by primitive.

#include <ostream>

#include "results/figure.h"

namespace torlek::solver {

// Every text escaped for XML and made valid UTF-8, numbers written with '.'
// whatever the stream's locale. Throws std::runtime_error if the stream
// fails.
void WriteSvg(std::ostream& out, const Figure& figure);

}  // namespace torlek::solver
