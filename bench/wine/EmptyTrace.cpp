// The baseline of a rejected trace: an exported function with the shape of the trace calls (C
// calling convention, a wide format, a variable argument list) that does nothing with them.
#include <cstdarg>

extern "C" __declspec(dllexport) void __cdecl EmptyTrace(const wchar_t* format, ...);

extern "C" void __cdecl EmptyTrace(const wchar_t* format, ...)
{
    va_list args;
    va_start(args, format);
#if defined(__x86_64__)
    // On x86-64 a callee that reads its list stores the argument registers first, as the trace
    // calls do; clang drops a list that nothing reads, and those stores with it. 32-bit arguments
    // are on the stack already.
    __asm__ __volatile__("" : : "r"(args) : "memory");
#endif
    va_end(args);
}
