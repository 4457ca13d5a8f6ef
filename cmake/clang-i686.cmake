# Cross-build for 32-bit Windows with clang 19 and lld 19 over Debian's mingw-w64 (posix threads).
set(CMAKE_SYSTEM_PROCESSOR i686)
set(QZ_TARGET_TRIPLE i686-w64-windows-gnu)
set(QZ_MINGW_TRIPLE i686-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/clang-mingw.cmake)
