// Windows side of the platform seam: the only place that includes <windows.h>.
//
// Wide text is the platform's 16-bit wchar_t. Formatting goes to msvcrt's own _vscwprintf and
// _vsnwprintf: mingw's C++ default (__USE_MINGW_ANSI_STDIO=1) turns vswprintf into an ISO C
// formatter where "%s" is narrow, but these two keep the platform's conventions.
#pragma once

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

// SystemFunction036, advapi32's random bytes.
#include <ntsecapi.h>

#include <intrin.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <wchar.h>

#define QZ_T(text) L##text
