# What both clang toolchains share; the including file sets QZ_TARGET_TRIPLE and the processor.
# clang 19 and lld 19 against Debian's mingw-w64 headers, runtime and posix libstdc++: the shipped
# builds, whose PDBs Windows debuggers read.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_C_COMPILER clang-19)
set(CMAKE_CXX_COMPILER clang++-19)
set(CMAKE_C_COMPILER_TARGET ${QZ_TARGET_TRIPLE})
set(CMAKE_CXX_COMPILER_TARGET ${QZ_TARGET_TRIPLE})
set(CMAKE_RC_COMPILER llvm-windres-19)
set(CMAKE_RC_FLAGS_INIT "--target=${QZ_TARGET_TRIPLE} --preprocessor-arg=-Wno-everything")
set(CMAKE_AR llvm-ar-19)
set(CMAKE_RANLIB llvm-ranlib-19)
set(CMAKE_OBJCOPY llvm-objcopy-19)
set(CMAKE_DLLTOOL llvm-dlltool-19)
# mingw-w64 10's <intrin.h> defines __cpuidex, which clang 19's own intrinsics define too, and
# includes clang's <mm3dnow.h>, which warns that it is deprecated.
set(QZ_MINGW_INTRIN "-D__INTRINSIC_DEFINED___cpuidex -D_CLANG_DISABLE_CRT_DEPRECATION_WARNINGS")
set(CMAKE_C_FLAGS_INIT "${QZ_MINGW_INTRIN}")
# thread_local in a program needs the emulated form: the native one crashes under mingw's startup.
# With -gcodeview, clang 19's record of such a variable names its native symbol, which no link
# finds: shipped code keeps to TlsAlloc.
set(CMAKE_CXX_FLAGS_INIT "${QZ_MINGW_INTRIN} -femulated-tls")
# The posix libstdc++ calls winpthread, which the driver does not add by itself; lld finds it
# wherever it stands on the line.
foreach(kind EXE SHARED MODULE)
  set(CMAKE_${kind}_LINKER_FLAGS_INIT "-fuse-ld=lld -lpthread")
endforeach()
set(CMAKE_FIND_ROOT_PATH /usr/${QZ_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
