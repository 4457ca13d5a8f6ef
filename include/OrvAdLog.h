/* OrvAdLog: trace calls for host modules.
 *
 * Each call takes a printf-style wide format with the platform's conventions ("%s" takes a wide
 * string, "%hs" a narrow one) and its arguments, and returns nothing. Whether a line is written,
 * and where, is configured in the registry under HKEY_LOCAL_MACHINE\Software\Orvane\Quazel\Debug.
 * The calls never fail visibly and leave the caller's last-error code unchanged. For C and C++:
 * link OrvAdLog.lib (MSVC) or libOrvAdLog.dll.a (mingw) and ship OrvAdLog.dll with the host. */
#ifndef ORVADLOG_H
#define ORVADLOG_H

#include <stddef.h>

/* The version of this header and of the DLL it belongs to; the build takes its version from here,
 * for the DLL's version resource and the CMake package. */
#define ORVADLOG_VERSION_MAJOR 1
#define ORVADLOG_VERSION_MINOR 0
#define ORVADLOG_VERSION_PATCH 0
#define ORVADLOG_VERSION                                                                           \
    (ORVADLOG_VERSION_MAJOR * 10000 + ORVADLOG_VERSION_MINOR * 100 + ORVADLOG_VERSION_PATCH)

/* The character type of the formats. A build of these sources for another host (the library's
 * own native tests) defines it to its UTF-16 type before including this header. */
#ifndef ORVADLOG_WCHAR
#define ORVADLOG_WCHAR wchar_t
#endif

/* A consumer calls through the import table. Code linked with the calls themselves (the
 * library's own sources) defines ORVADLOG_NO_DLLIMPORT. */
#if defined(_WIN32) && !defined(ORVADLOG_NO_DLLIMPORT)
#define ORVADLOG_IMPORT __declspec(dllimport)
#else
#define ORVADLOG_IMPORT
#endif

/* MSVC's code analysis checks each call's arguments against its wide format, given the annotation
 * of a printf format string from <sal.h>. GCC and clang cannot check wide formats at all, so
 * elsewhere the annotation is empty. */
#if defined(_MSC_VER) && defined(__has_include)
#if __has_include(<sal.h>)
#include <sal.h>
#endif
#elif defined(_MSC_VER)
#include <sal.h>
#endif
#if defined(_MSC_VER) && defined(_Printf_format_string_)
#define ORVADLOG_FORMAT_STRING _Printf_format_string_
#else
#define ORVADLOG_FORMAT_STRING
#endif

/* clang-format off */
#ifdef __cplusplus
extern "C" {
#endif

/* Ordinal 1: traces an Information line; keeps the caller's last-error code. */
ORVADLOG_IMPORT void __cdecl TraceI(ORVADLOG_FORMAT_STRING const ORVADLOG_WCHAR* format, ...);
/* Ordinal 2: traces a Warning line; keeps the caller's last-error code. */
ORVADLOG_IMPORT void __cdecl TraceW(ORVADLOG_FORMAT_STRING const ORVADLOG_WCHAR* format, ...);
/* Ordinal 3: traces an Error line; keeps the caller's last-error code. */
ORVADLOG_IMPORT void __cdecl TraceE(ORVADLOG_FORMAT_STRING const ORVADLOG_WCHAR* format, ...);

#ifdef __cplusplus
}
#endif
/* clang-format on */

#endif
