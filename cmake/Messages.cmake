# The message table of the Event Log output: windmc (mingw-w64's binutils; its output is the same
# for either processor) compiles dll/OrvAdLogMessages.mc into a .bin, which the Windows builds
# link into the DLL through dll/OrvAdLogMessages.rc.in with the toolchain's windres, and a header
# with windmc's own reckoning of the IDs, for the test that trace/EventLogMessages.h agrees with
# the table. The native build makes the header alone, where windmc is installed.
find_program(QZ_WINDMC NAMES i686-w64-mingw32-windmc x86_64-w64-mingw32-windmc windmc)
if(QZ_WINDMC)
  set(QZ_MESSAGES_MC ${PROJECT_SOURCE_DIR}/dll/OrvAdLogMessages.mc)
  set(QZ_MESSAGES_DIR ${PROJECT_BINARY_DIR}/messages)
  set(QZ_MESSAGES_HEADER ${QZ_MESSAGES_DIR}/OrvAdLogMessages.h)
  set(QZ_MESSAGES_BIN ${QZ_MESSAGES_DIR}/MSG00409.bin)
  set(QZ_MESSAGES_RC ${PROJECT_BINARY_DIR}/OrvAdLogMessages.rc)
  configure_file(${PROJECT_SOURCE_DIR}/dll/OrvAdLogMessages.rc.in ${QZ_MESSAGES_RC} @ONLY)
  add_custom_command(OUTPUT ${QZ_MESSAGES_HEADER} ${QZ_MESSAGES_BIN}
                     COMMAND ${CMAKE_COMMAND} -E make_directory ${QZ_MESSAGES_DIR}
                     COMMAND ${QZ_WINDMC} -U -h ${QZ_MESSAGES_DIR} -r ${QZ_MESSAGES_DIR}
                             ${QZ_MESSAGES_MC}
                     DEPENDS ${QZ_MESSAGES_MC} VERBATIM)
  add_custom_target(OrvAdLog_messages DEPENDS ${QZ_MESSAGES_BIN} ${QZ_MESSAGES_HEADER})
endif()
