/* Export and layout macros shared by every public header of libOvidraCore.
 *
 * The library is built with hidden visibility; only declarations marked OVRA_API are
 * exported, and the version script keeps the export list to the ovra_ prefix.
 * OVRA_LAYOUT pins a record's size or field offset at compile time in C and C++ alike. */
#ifndef OVIDRA_CORE_EXPORT_H
#define OVIDRA_CORE_EXPORT_H

#define OVRA_API __attribute__((visibility("default")))

#ifdef __cplusplus
#define OVRA_LAYOUT(cond, what) static_assert(cond, what)
#else
#define OVRA_LAYOUT(cond, what) _Static_assert(cond, what)
#endif

#endif
