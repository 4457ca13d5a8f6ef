# The shipped DLL: PE32 i386, exports by name and ordinal from a module-definition file, the
# compiler's runtime linked in so that it imports only system DLLs.
add_library(OrvAdLog SHARED $<TARGET_OBJECTS:orvadlog_objects> ${CMAKE_SOURCE_DIR}/trace/OrvAdLog.def)
set_target_properties(OrvAdLog PROPERTIES PREFIX "" IMPORT_PREFIX "" IMPORT_SUFFIX ".lib"
                                          OUTPUT_NAME OrvAdLog)
target_link_options(OrvAdLog PRIVATE -static -static-libgcc -static-libstdc++ -Wl,--no-insert-timestamp)

# Every executable of this build runs under Wine as a standalone file.
set(QZ_WINDOWS_EXE_LINK -static -static-libgcc -static-libstdc++)
