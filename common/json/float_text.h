// The text of a finite double in JSON: the fewest significant digits that read back as the same
// double, laid out so that it always reads as a float.
//
// Decimal notation while the number has at most 16 integer digits and no more than four zeros after
// the point (1.0, 12.5, 1000000000000000.0, 0.00001); otherwise scientific with the shortest exponent,
// no "+" and no padding (1e16, 1.5e-7, 1.7976931348623157e308). Negative zero is -0.0. The caller
// handles NaN and infinities. Pure; any thread.
#pragma once

#include <string>

namespace ovidra::json {

void append_float_text(std::string& out, double value);

}  // namespace ovidra::json
