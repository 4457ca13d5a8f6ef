# The shipped DLL, PE32 i386 or PE32+ x86-64 by the toolchain: exports by name and ordinal from a
# module-definition file, the compiler's runtime linked in so that it imports only system DLLs.
# Its version resource and image version come from the project's version; mingw's import library
# is libOrvAdLog.dll.a.
configure_file(${PROJECT_SOURCE_DIR}/dll/OrvAdLog.rc.in ${CMAKE_CURRENT_BINARY_DIR}/OrvAdLog.rc
               @ONLY)
add_library(OrvAdLog SHARED ${PROJECT_SOURCE_DIR}/dll/OrvAdLog.def
                            ${CMAKE_CURRENT_BINARY_DIR}/OrvAdLog.rc)
add_library(OrvAdLog::OrvAdLog ALIAS OrvAdLog)
set_target_properties(OrvAdLog PROPERTIES PREFIX "" OUTPUT_NAME OrvAdLog
                                          VERSION ${PROJECT_VERSION_MAJOR}.${PROJECT_VERSION_MINOR})
target_link_libraries(OrvAdLog PRIVATE orvadlog_core orvadlog_root)
target_include_directories(OrvAdLog INTERFACE $<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}/include>)
target_link_options(OrvAdLog PRIVATE -static -static-libgcc -static-libstdc++ -Wl,--no-insert-timestamp)

# The DLL ships stripped; the symbols of the library's own code go to OrvAdLog.dll.debug beside it,
# where a debugger finds them through the DLL's .gnu_debuglink. objcopy would stamp the current
# time into the PE header, which the link leaves 0; SOURCE_DATE_EPOCH keeps it 0.
target_compile_options(orvadlog_core PRIVATE -g)
target_compile_options(orvadlog_root PRIVATE -g)
set(QZ_OBJCOPY ${CMAKE_COMMAND} -E env SOURCE_DATE_EPOCH=0 ${CMAKE_OBJCOPY})
add_custom_command(TARGET OrvAdLog POST_BUILD
                   COMMAND ${QZ_OBJCOPY} --only-keep-debug $<TARGET_FILE:OrvAdLog>
                           $<TARGET_FILE:OrvAdLog>.debug
                   COMMAND ${QZ_OBJCOPY} --strip-all
                           --add-gnu-debuglink=$<TARGET_FILE:OrvAdLog>.debug $<TARGET_FILE:OrvAdLog>
                   VERBATIM)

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
add_custom_command(OUTPUT ${QZ_ADVAPI32_DELAY_LIB}
                   COMMAND ${CMAKE_DLLTOOL}
                           --input-def ${PROJECT_SOURCE_DIR}/cmake/advapi32-delay.def
                           --output-delaylib ${QZ_ADVAPI32_DELAY_LIB} --kill-at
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
