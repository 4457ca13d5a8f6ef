/* OrvAdLog: trace calls for host modules.
 *
 * Each call takes a printf-style wide format with the platform's conventions ("%s" takes a wide
 * string, "%hs" a narrow one) and its arguments, and returns nothing. Whether a line is written,
 * and where, is configured in the registry under HKEY_LOCAL_MACHINE\Software\Orvane\Quazel\Debug.
 * The calls never fail visibly and leave the caller's last-error code unchanged. */
#ifndef ORVADLOG_H
#define ORVADLOG_H

#include <wchar.h>

/* The character type of the formats. A build of these sources for another host (the library's
 * own native tests) defines it to its UTF-16 type before including this header. */
#ifndef ORVADLOG_WCHAR
#define ORVADLOG_WCHAR wchar_t
#endif

/* clang-format off */
#ifdef __cplusplus
extern "C" {
#endif

void __cdecl TraceI(const ORVADLOG_WCHAR* format, ...); /* Information, ordinal 1 */
void __cdecl TraceW(const ORVADLOG_WCHAR* format, ...); /* Warning, ordinal 2 */
void __cdecl TraceE(const ORVADLOG_WCHAR* format, ...); /* Error, ordinal 3 */

#ifdef __cplusplus
}
#endif
/* clang-format on */

#endif
