// The baseline of a rejected trace: an exported function with the shape of the trace calls (C
// calling convention, a wide format, a variable argument list) that does nothing with them.
#include <cstdarg>

extern "C" __declspec(dllexport) void __cdecl EmptyTrace(const wchar_t* format, ...);

extern "C" void __cdecl EmptyTrace(const wchar_t* format, ...)
{
    va_list args;
    va_start(args, format);
    va_end(args);
}
