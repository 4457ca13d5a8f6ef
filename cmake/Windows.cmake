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

add_library(OrvAdLog SHARED)
qz_version_resource(OrvAdLog OrvAdLog.dll VFT_DLL "OrvAdLog trace logging library")

# The message table of the Event Log output (cmake/Messages.cmake), as RT_MESSAGETABLE.
if(NOT TARGET OrvAdLog_messages)
  message(FATAL_ERROR "windmc (Debian package binutils-mingw-w64-i686) compiles the message table;"
                      " run scripts/setup")
endif()
target_sources(OrvAdLog PRIVATE ${QZ_MESSAGES_RC})
set_source_files_properties(${QZ_MESSAGES_RC} PROPERTIES OBJECT_DEPENDS ${QZ_MESSAGES_BIN})
add_dependencies(OrvAdLog OrvAdLog_messages)
add_library(OrvAdLog::OrvAdLog ALIAS OrvAdLog)
set_target_properties(OrvAdLog PROPERTIES PREFIX "" OUTPUT_NAME OrvAdLog
                                          VERSION ${PROJECT_VERSION_MAJOR}.${PROJECT_VERSION_MINOR})
target_link_libraries(OrvAdLog PRIVATE orvadlog_core orvadlog_root)
target_include_directories(OrvAdLog INTERFACE $<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}/include>)
target_link_options(OrvAdLog PRIVATE -static -static-libgcc -static-libstdc++ -Wl,--no-insert-timestamp)
# lld takes the image version from its own option; ld from the one CMake gives for VERSION.
if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  target_link_options(OrvAdLog PRIVATE
                      -Wl,--Xlink=-version:${PROJECT_VERSION_MAJOR}.${PROJECT_VERSION_MINOR})
endif()

# qz_link_input(TARGET SCOPE FILE): FILE as an input of TARGET's link (SCOPE: PRIVATE, or INTERFACE
# for the programs that link a static TARGET). lld records its whole command line in the PDB;
# Ninja links in the top build directory, from where a relative name says nothing of the machine.
# Only lld takes an input wherever it stands on the line.
function(qz_link_input target scope file)
  if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang" AND CMAKE_GENERATOR MATCHES "Ninja")
    file(RELATIVE_PATH relative ${CMAKE_BINARY_DIR} ${file})
    target_link_options(${target} ${scope} ${relative})
    if(scope STREQUAL "INTERFACE")
      set_property(TARGET ${target} APPEND PROPERTY INTERFACE_LINK_DEPENDS ${file})
    else()
      set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS ${file})
    endif()
  elseif(scope STREQUAL "INTERFACE")
    target_link_libraries(${target} INTERFACE ${file})
  else()
    target_sources(${target} PRIVATE ${file})
  endif()
endfunction()

# Symbols. The shipped builds (clang 19, lld 19) write CodeView into a PDB beside each shipped
# binary, which Windows debuggers and winedbg read, and strip the binary itself. Nothing recorded
# names the build machine: the source and build trees map to "." in the line tables, the
# compiler records no command line, the CodeView record names the PDB alone, and the linker
# resolves the relative names it writes (objects, sources) against "." instead of its working
# directory, and is given relative inputs (qz_link_input) for the command line it records. Other
# compilers (mingw gcc, in a project that builds OrvAdLog from its sources) write no PDB, and
# that project's own options decide their symbols.
if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  set(QZ_DEBUG_INFO -g -gcodeview -gno-codeview-command-line -fdebug-compilation-dir=.
                    -ffile-prefix-map=${PROJECT_SOURCE_DIR}=. -ffile-prefix-map=${PROJECT_BINARY_DIR}=.)
  set(QZ_PDB_LINK -s -Wl,--pdb= -Wl,--Xlink=-pdbaltpath:%_PDB% -Wl,--Xlink=-pdbsourcepath:.)
  # Wine cannot unwind a 32-bit stack with the frame data of these PDBs; along frame pointers it
  # can. They cost the accepted line about 3 % (docs/performance.md).
  if(CMAKE_SIZEOF_VOID_P EQUAL 4)
    list(APPEND QZ_DEBUG_INFO -fno-omit-frame-pointer)
  endif()
else()
  set(QZ_DEBUG_INFO "")
  set(QZ_PDB_LINK "")
endif()
target_compile_options(orvadlog_core PRIVATE ${QZ_DEBUG_INFO})
target_compile_options(orvadlog_root PRIVATE ${QZ_DEBUG_INFO})

# qz_ship_symbols(TARGET... [FUNCTIONS_ONLY]): each shipped binary gets its PDB, TARGET.pdb beside
# it. FUNCTIONS_ONLY limits the target's own sources to functions and lines (-g1), which is all a
# backtrace reads.
function(qz_ship_symbols)
  cmake_parse_arguments(PARSE_ARGV 0 ARG "FUNCTIONS_ONLY" "" "")
  set(debug_info ${QZ_DEBUG_INFO})
  if(ARG_FUNCTIONS_ONLY AND debug_info)
    list(APPEND debug_info -g1)
  endif()
  foreach(target IN LISTS ARG_UNPARSED_ARGUMENTS)
    target_compile_options(${target} PRIVATE ${debug_info})
    target_link_options(${target} PRIVATE ${QZ_PDB_LINK})
  endforeach()
endfunction()
qz_ship_symbols(OrvAdLog)
qz_link_input(OrvAdLog PRIVATE ${PROJECT_SOURCE_DIR}/dll/OrvAdLog.def)

# The MSVC import library. mingw's is an archive that MSVC's linkers refuse under their default
# /safeseh; llvm-dlltool makes the short-import format they expect, from the same exports.
find_program(QZ_LLVM_DLLTOOL NAMES llvm-dlltool-19 llvm-dlltool)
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
set(QZ_ADVAPI32_DEF ${PROJECT_SOURCE_DIR}/cmake/advapi32-delay.def)
if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  # lld makes the delay-load tables itself, from a plain import library of llvm-dlltool's short
  # format; it would place those of a GNU dlltool delay library in read-only memory, where the
  # first delay-loaded call crashes.
  add_custom_command(OUTPUT ${QZ_ADVAPI32_DELAY_LIB}
                     COMMAND ${QZ_LLVM_DLLTOOL} -m ${QZ_DLLTOOL_MACHINE} -k -d ${QZ_ADVAPI32_DEF}
                             -l libadvapi32_delay.a
                     WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR} DEPENDS ${QZ_ADVAPI32_DEF} VERBATIM)
  target_link_options(OrvAdLog PRIVATE -Wl,--Xlink=-delayload:ADVAPI32.dll)
else()
  # dlltool names a symbol after the library's path as given: a relative one keeps the build
  # machine's path out of the DLL.
  add_custom_command(OUTPUT ${QZ_ADVAPI32_DELAY_LIB}
                     COMMAND ${CMAKE_DLLTOOL} --input-def ${QZ_ADVAPI32_DEF}
                             --output-delaylib libadvapi32_delay.a --kill-at
                     WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR} DEPENDS ${QZ_ADVAPI32_DEF} VERBATIM)
  # ld 2.40's i386 link drops a delay-load thunk that only its import pointer refers to, and the
  # pointer is then null; naming each thunk (by its decorated name) keeps it. The x86-64 link keeps
  # the thunks without being told.
  if(CMAKE_SIZEOF_VOID_P EQUAL 4)
    file(STRINGS ${QZ_ADVAPI32_DEF} QZ_ADVAPI32_ENTRIES REGEX "^[A-Za-z]+@[0-9]+$")
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${QZ_ADVAPI32_DEF})
    foreach(entry IN LISTS QZ_ADVAPI32_ENTRIES)
      target_link_options(OrvAdLog PRIVATE -Wl,-u,_${entry})
    endforeach()
  endif()
endif()
add_custom_target(advapi32_delay DEPENDS ${QZ_ADVAPI32_DELAY_LIB})
add_dependencies(OrvAdLog advapi32_delay)
target_link_libraries(OrvAdLog PRIVATE ${QZ_ADVAPI32_DELAY_LIB} delayimp)

# Every executable of this build runs under Wine as a standalone file.
set(QZ_WINDOWS_EXE_LINK -static -static-libgcc -static-libstdc++)

include(${PROJECT_SOURCE_DIR}/cmake/Install.cmake)
