/* Exported C API of the measurement library QvQuantix.
 *
 * Plain C: every function is named QvQuantix_<Group><Action>, returns a
 * 32-bit result code (0 success) and never lets an exception escape. */
#ifndef QVQUANTIX_H
#define QVQUANTIX_H

#include <stddef.h>
#include <stdint.h>

#if defined(QVQUANTIX_BUILDING)
#define QVQUANTIX_API __attribute__((visibility("default")))
#else
#define QVQUANTIX_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

#ifdef __cplusplus
}
#endif

#endif /* QVQUANTIX_H */
