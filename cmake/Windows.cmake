# The shipped DLL: PE32 i386, exports by name and ordinal from a module-definition file, the
# compiler's runtime linked in so that it imports only system DLLs.
add_library(OrvAdLog SHARED $<TARGET_OBJECTS:orvadlog_objects> ${CMAKE_SOURCE_DIR}/dll/OrvAdLog.def)
set_target_properties(OrvAdLog PROPERTIES PREFIX "" IMPORT_PREFIX "" IMPORT_SUFFIX ".lib"
                                          OUTPUT_NAME OrvAdLog)
target_link_options(OrvAdLog PRIVATE -static -static-libgcc -static-libstdc++ -Wl,--no-insert-timestamp)

# advapi32 is bound on the first registry call, not at load: the registry entry points come from a
# delay-load import library, ahead of the driver's default advapi32.
set(QZ_ADVAPI32_DELAY_LIB ${CMAKE_BINARY_DIR}/libadvapi32_delay.a)
add_custom_command(OUTPUT ${QZ_ADVAPI32_DELAY_LIB}
                   COMMAND ${CMAKE_DLLTOOL} --input-def ${CMAKE_SOURCE_DIR}/cmake/advapi32-delay.def
                           --output-delaylib ${QZ_ADVAPI32_DELAY_LIB} --kill-at
                   DEPENDS ${CMAKE_SOURCE_DIR}/cmake/advapi32-delay.def VERBATIM)
add_custom_target(advapi32_delay DEPENDS ${QZ_ADVAPI32_DELAY_LIB})
add_dependencies(OrvAdLog advapi32_delay)
target_link_libraries(OrvAdLog PRIVATE ${QZ_ADVAPI32_DELAY_LIB} delayimp)
# ld 2.40 drops a delay-load thunk that only its import pointer refers to, and the pointer is then
# null; naming each thunk keeps it.
file(STRINGS ${CMAKE_SOURCE_DIR}/cmake/advapi32-delay.def QZ_ADVAPI32_ENTRIES REGEX "^[A-Za-z]+@[0-9]+$")
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/cmake/advapi32-delay.def)
foreach(entry IN LISTS QZ_ADVAPI32_ENTRIES)
  target_link_options(OrvAdLog PRIVATE -Wl,-u,_${entry})
endforeach()

# Every executable of this build runs under Wine as a standalone file.
set(QZ_WINDOWS_EXE_LINK -static -static-libgcc -static-libstdc++)
