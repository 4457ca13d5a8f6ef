# What cmake --install lays out for a Windows developer. The 32-bit and the 64-bit build install
# into one prefix, each its own binaries under x86/ or x64/, and the same shared files:
#   bin/x86/, bin/x64/      OrvAdLog.dll and the tools, each with its PDB beside it
#   symbols/                the same PDBs in a symbol store's layout, NAME.pdb/KEY/NAME.pdb
#   include/                OrvAdLog.h
#   lib/x86/, lib/x64/      OrvAdLog.lib (MSVC), libOrvAdLog.dll.a (mingw)
#   lib/                    OrvAdLog.def, the same exports for both
#   lib/cmake/OrvAdLog/     the CMake package: OrvAdLog::OrvAdLog of the consumer's bitness
#   share/OrvAdLog/         the ready .reg configurations, the README, LICENSE and CHANGELOG.md,
#                           and in docs/ every page the README links to;
#                           LICENSE-PCRE2 comes with orvlog (tools/orvlog)
# The shared files do not depend on the build's bitness, so either install may write them; the
# PDBs of both bitnesses share symbols/, each under its own key.
if(CMAKE_SIZEOF_VOID_P EQUAL 4)
  set(QZ_INSTALL_ARCH x86)
else()
  set(QZ_INSTALL_ARCH x64)
endif()
set(QZ_INSTALL_BINROOT bin)
set(QZ_INSTALL_LIBROOT lib)
set(QZ_INSTALL_BINDIR ${QZ_INSTALL_BINROOT}/${QZ_INSTALL_ARCH})
set(QZ_INSTALL_LIBDIR ${QZ_INSTALL_LIBROOT}/${QZ_INSTALL_ARCH})
set(QZ_INSTALL_INCLUDEDIR include)
set(QZ_INSTALL_CMAKEDIR ${QZ_INSTALL_LIBROOT}/cmake/OrvAdLog)
set(QZ_INSTALL_DATADIR share/OrvAdLog)

# qz_install_symbols(TARGET...): each target's PDB (qz_ship_symbols) beside it, and in the symbol
# store under the key of the binary it belongs to (cmake/SymbolStore.cmake). Builds without PDBs
# install none.
function(qz_install_symbols)
  if(NOT QZ_PDB_LINK)
    return()
  endif()
  foreach(target IN LISTS ARGN)
    set(pdb $<TARGET_FILE_DIR:${target}>/$<TARGET_FILE_BASE_NAME:${target}>.pdb)
    install(FILES ${pdb} DESTINATION ${QZ_INSTALL_BINDIR})
    install(CODE "set(BINARY \"$<TARGET_FILE:${target}>\")
                  set(PDB \"${pdb}\")
                  include(\"${PROJECT_SOURCE_DIR}/cmake/SymbolStore.cmake\")")
  endforeach()
endfunction()

install(TARGETS OrvAdLog RUNTIME DESTINATION ${QZ_INSTALL_BINDIR}
                         ARCHIVE DESTINATION ${QZ_INSTALL_LIBDIR})
qz_install_symbols(OrvAdLog)
install(FILES ${QZ_MSVC_IMPORT_LIB} DESTINATION ${QZ_INSTALL_LIBDIR})
install(FILES ${PROJECT_SOURCE_DIR}/dll/OrvAdLog.def DESTINATION ${QZ_INSTALL_LIBROOT})
install(FILES ${PROJECT_SOURCE_DIR}/include/OrvAdLog.h DESTINATION ${QZ_INSTALL_INCLUDEDIR})
file(GLOB QZ_CONFIGURATIONS CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/config/*.reg)
install(FILES ${QZ_CONFIGURATIONS} ${PROJECT_SOURCE_DIR}/README.md ${PROJECT_SOURCE_DIR}/LICENSE
              ${PROJECT_SOURCE_DIR}/CHANGELOG.md
        DESTINATION ${QZ_INSTALL_DATADIR})
install(FILES ${PROJECT_SOURCE_DIR}/docs/using.md ${PROJECT_SOURCE_DIR}/docs/configuration.md
              ${PROJECT_SOURCE_DIR}/docs/orvlog.md ${PROJECT_SOURCE_DIR}/docs/performance.md
              ${PROJECT_SOURCE_DIR}/docs/orvlog-report.png ${PROJECT_SOURCE_DIR}/docs/development.md
        DESTINATION ${QZ_INSTALL_DATADIR}/docs)

include(CMakePackageConfigHelpers)
configure_package_config_file(
  ${PROJECT_SOURCE_DIR}/cmake/OrvAdLogConfig.cmake.in
  ${CMAKE_CURRENT_BINARY_DIR}/OrvAdLogConfig.cmake INSTALL_DESTINATION ${QZ_INSTALL_CMAKEDIR}
  PATH_VARS QZ_INSTALL_BINROOT QZ_INSTALL_LIBROOT QZ_INSTALL_INCLUDEDIR)
# Any pointer size may ask: the package itself picks the DLL of the consumer's bitness. The
# generated file spells out the build's pointer size even where it does not check it; blank here,
# both builds write the same file.
function(qz_write_version_file)
  set(CMAKE_SIZEOF_VOID_P "")
  write_basic_package_version_file(${CMAKE_CURRENT_BINARY_DIR}/OrvAdLogConfigVersion.cmake
                                   COMPATIBILITY SameMajorVersion ARCH_INDEPENDENT)
endfunction()
qz_write_version_file()
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/OrvAdLogConfig.cmake
              ${CMAKE_CURRENT_BINARY_DIR}/OrvAdLogConfigVersion.cmake
        DESTINATION ${QZ_INSTALL_CMAKEDIR})
