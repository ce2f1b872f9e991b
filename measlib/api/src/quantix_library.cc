// Link unit of the shared library QvQuantix. The library's code lives in the
// measlib module archives linked in whole; only the QvQuantix_ C API declared
// in QvQuantix.h is exported (see QvQuantix.map).
#include "QvQuantix.h"
