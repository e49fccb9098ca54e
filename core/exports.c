/* The shared library's own translation unit: everything it exports comes from the engine and
 * media archives linked whole. Compiling the public header as C here proves it is valid C. */
#include "core/include/ovidra_core.h"
