# The shipped DLL, PE32 i386 or PE32+ x86-64 by the toolchain: exports by name and ordinal from a
# module-definition file, the compiler's runtime linked in so that it imports only system DLLs.
# Its version resource and image version come from the project's version; mingw's import library
# is libOrvAdLog.dll.a.

# The copyright line of LICENSE, which every version resource carries.
file(STRINGS ${PROJECT_SOURCE_DIR}/LICENSE QZ_RC_COPYRIGHT REGEX "^Copyright " LIMIT_COUNT 1)

# A version resource for target, from the DLL's template: the project's version and copyright,
# the file's name, its type (VFT_DLL or VFT_APP) and description.
function(qz_version_resource target filename type description)
  set(QZ_RC_NAME ${target})
  set(QZ_RC_FILENAME ${filename})
  set(QZ_RC_FILETYPE ${type})
  set(QZ_RC_DESCRIPTION ${description})
  configure_file(${PROJECT_SOURCE_DIR}/dll/OrvAdLog.rc.in
                 ${CMAKE_CURRENT_BINARY_DIR}/${target}.rc @ONLY)
  target_sources(${target} PRIVATE ${CMAKE_CURRENT_BINARY_DIR}/${target}.rc)
endfunction()

add_library(OrvAdLog SHARED ${PROJECT_SOURCE_DIR}/dll/OrvAdLog.def)
qz_version_resource(OrvAdLog OrvAdLog.dll VFT_DLL "OrvAdLog trace logging library")
add_library(OrvAdLog::OrvAdLog ALIAS OrvAdLog)
set_target_properties(OrvAdLog PROPERTIES PREFIX "" OUTPUT_NAME OrvAdLog
                                          VERSION ${PROJECT_VERSION_MAJOR}.${PROJECT_VERSION_MINOR})
target_link_libraries(OrvAdLog PRIVATE orvadlog_core orvadlog_root)
target_include_directories(OrvAdLog INTERFACE $<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}/include>)
target_link_options(OrvAdLog PRIVATE -static -static-libgcc -static-libstdc++ -Wl,--no-insert-timestamp)

# Symbols: DWARF 4 inside each shipped binary, where gdb and winedbg both find it; winedbg reads
# neither DWARF behind a .gnu_debuglink nor gcc's default DWARF 5. The unwind tables that gcc
# emits by default let winedbg walk a 32-bit stack past the library's frames to the host's.
# Paths in it are relative: the source and build trees both map to ".".
set(QZ_DEBUG_INFO -gdwarf-4 -ffile-prefix-map=${PROJECT_SOURCE_DIR}=.
                  -ffile-prefix-map=${PROJECT_BINARY_DIR}=.)
target_compile_options(orvadlog_core PRIVATE ${QZ_DEBUG_INFO})
target_compile_options(orvadlog_root PRIVATE ${QZ_DEBUG_INFO})

# qz_ship_symbols(TARGET... [FUNCTIONS_ONLY]): each shipped binary keeps its DWARF and drops every
# symbol but the import table's. winedbg reads no DWARF from a PE without any symbol: it finds the
# long names of the .debug_ sections through the symbol table. FUNCTIONS_ONLY limits the target's own
# sources to functions and lines (-g1), which is all a backtrace reads: orvlog's full DWARF is
# about 10 MB. objcopy would stamp the current time into the PE header, which the link leaves 0;
# SOURCE_DATE_EPOCH keeps it 0.
function(qz_ship_symbols)
  cmake_parse_arguments(PARSE_ARGV 0 ARG "FUNCTIONS_ONLY" "" "")
  set(debug_info ${QZ_DEBUG_INFO})
  if(ARG_FUNCTIONS_ONLY)
    list(APPEND debug_info -g1)
  endif()
  foreach(target IN LISTS ARG_UNPARSED_ARGUMENTS)
    target_compile_options(${target} PRIVATE ${debug_info})
    add_custom_command(TARGET ${target} POST_BUILD
                       COMMAND ${CMAKE_COMMAND} -E env SOURCE_DATE_EPOCH=0 ${CMAKE_OBJCOPY}
                               --strip-unneeded --keep-section=.debug_* $<TARGET_FILE:${target}>
                       VERBATIM)
  endforeach()
endfunction()
qz_ship_symbols(OrvAdLog)

# The MSVC import library. mingw's is an archive that MSVC's linkers refuse under their default
# /safeseh; llvm-dlltool makes the short-import format they expect, from the same exports.
find_program(QZ_LLVM_DLLTOOL llvm-dlltool)
if(NOT QZ_LLVM_DLLTOOL)
  message(FATAL_ERROR "llvm-dlltool (Debian package llvm) makes OrvAdLog.lib; run scripts/setup")
endif()
if(CMAKE_SIZEOF_VOID_P EQUAL 4)
  set(QZ_DLLTOOL_MACHINE i386)
else()
  set(QZ_DLLTOOL_MACHINE i386:x86-64)
endif()
set(QZ_MSVC_IMPORT_LIB ${CMAKE_CURRENT_BINARY_DIR}/OrvAdLog.lib)
add_custom_command(OUTPUT ${QZ_MSVC_IMPORT_LIB}
                   COMMAND ${QZ_LLVM_DLLTOOL} -m ${QZ_DLLTOOL_MACHINE}
                           -d ${PROJECT_SOURCE_DIR}/dll/OrvAdLog.def -l ${QZ_MSVC_IMPORT_LIB}
                   DEPENDS ${PROJECT_SOURCE_DIR}/dll/OrvAdLog.def VERBATIM)
add_custom_target(OrvAdLog_msvc_import_lib ALL DEPENDS ${QZ_MSVC_IMPORT_LIB})

# advapi32 is bound on the first registry call, not at load: the registry entry points come from a
# delay-load import library, ahead of the driver's default advapi32.
set(QZ_ADVAPI32_DELAY_LIB ${CMAKE_CURRENT_BINARY_DIR}/libadvapi32_delay.a)
# dlltool names a symbol after the library's path as given: a relative one keeps the build
# machine's path out of the DLL.
add_custom_command(OUTPUT ${QZ_ADVAPI32_DELAY_LIB}
                   COMMAND ${CMAKE_DLLTOOL}
                           --input-def ${PROJECT_SOURCE_DIR}/cmake/advapi32-delay.def
                           --output-delaylib libadvapi32_delay.a --kill-at
                   WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}
                   DEPENDS ${PROJECT_SOURCE_DIR}/cmake/advapi32-delay.def VERBATIM)
add_custom_target(advapi32_delay DEPENDS ${QZ_ADVAPI32_DELAY_LIB})
add_dependencies(OrvAdLog advapi32_delay)
target_link_libraries(OrvAdLog PRIVATE ${QZ_ADVAPI32_DELAY_LIB} delayimp)
# ld 2.40's i386 link drops a delay-load thunk that only its import pointer refers to, and the
# pointer is then null; naming each thunk (by its decorated name) keeps it. The x86-64 link keeps
# the thunks without being told.
if(CMAKE_SIZEOF_VOID_P EQUAL 4)
  file(STRINGS ${PROJECT_SOURCE_DIR}/cmake/advapi32-delay.def QZ_ADVAPI32_ENTRIES
       REGEX "^[A-Za-z]+@[0-9]+$")
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
                                         ${PROJECT_SOURCE_DIR}/cmake/advapi32-delay.def)
  foreach(entry IN LISTS QZ_ADVAPI32_ENTRIES)
    target_link_options(OrvAdLog PRIVATE -Wl,-u,_${entry})
  endforeach()
endif()

# Every executable of this build runs under Wine as a standalone file.
set(QZ_WINDOWS_EXE_LINK -static -static-libgcc -static-libstdc++)

include(${PROJECT_SOURCE_DIR}/cmake/Install.cmake)
