# Debian packages (cpack -G DEB), one per component:
#   qel4410-tools  the flash engine, the TIM description library and data,
#                  the console tools qel-flash and Quillon, man pages, completion
#   qel4410-gui    the dialog programs with their desktop entries and icons
#   qel4410-bench  the simulated bench (library, qel-bench, carrier-board
#                  driver) and the sample firmware
# Each carries its copyright and changelog in /usr/share/doc/<package>; lintian
# is run on packages from a release build by tests/install/run.sh.
set(CPACK_PACKAGE_NAME qel4410)
set(CPACK_PACKAGE_VENDOR "The QEL4410 authors")
set(CPACK_PACKAGE_CONTACT "QEL4410 developers <developers@qel4410.example.org>")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
# No package-wide summary: each package's description opens with its own.
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_GENERATOR DEB)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL tools gui bench)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION electronics)
set(CPACK_DEBIAN_ENABLE_COMPONENT_DEPENDS ON)
set(CPACK_STRIP_FILES ON)
# System libraries from dpkg-shlibdeps; the project's own ones (lib/<arch>/qel4410)
# come with the packages named in the component dependencies.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${CMAKE_BINARY_DIR}/bin)
# Debug builds make large packages: gzip is quick.
set(CPACK_DEBIAN_COMPRESSION_TYPE gzip)

set(CPACK_COMPONENT_TOOLS_DISPLAY_NAME "QEL4410 engine and console tools")
set(CPACK_DEBIAN_TOOLS_DESCRIPTION
    "QEL4410 flash engine and console tools
The flash engine libTelmar.so, the TIM description library and its data,
the console programmer qel-flash and the comport image converter Quillon.")
# The engine binds the debugger's automation server by name at run time; the
# bench is one such server, wanted but not required.
set(CPACK_DEBIAN_TOOLS_PACKAGE_RECOMMENDS "qel4410-bench (= ${PROJECT_VERSION})")
set(CPACK_COMPONENT_GUI_DISPLAY_NAME "QEL4410 dialog programs")
set(CPACK_DEBIAN_GUI_DESCRIPTION
    "QEL4410 dialog programs
The programming tool Kovra and the bitstream stack builder Gorlin,
with their desktop entries, icons and manual.")
set(CPACK_COMPONENT_GUI_DEPENDS tools)
set(CPACK_COMPONENT_BENCH_DISPLAY_NAME "QEL4410 simulated bench and sample firmware")
set(CPACK_DEBIAN_BENCH_DESCRIPTION
    "QEL4410 simulated bench and sample firmware
The simulated debugger and hardware, qel-bench, the carrier-board driver
and the sample firmware the tools run against without a bench of modules.")

# The machine's settings are the administrator's to change: conffiles.
set(CPACK_DEBIAN_TOOLS_PACKAGE_CONTROL_EXTRA ${PROJECT_SOURCE_DIR}/packaging/tools/conffiles)
set(CPACK_DEBIAN_GUI_PACKAGE_CONTROL_EXTRA ${PROJECT_SOURCE_DIR}/packaging/gui/conffiles)

# Copyright and changelog (compressed, as Debian has it) in each package's
# doc folder.
find_program(QEL_GZIP gzip REQUIRED)
set(qel_changelog ${CMAKE_BINARY_DIR}/packaging/changelog.gz)
add_custom_command(
  OUTPUT ${qel_changelog}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/packaging
  COMMAND ${QEL_GZIP} -9nc ${PROJECT_SOURCE_DIR}/packaging/changelog > ${qel_changelog}
  DEPENDS ${PROJECT_SOURCE_DIR}/packaging/changelog
  COMMENT "Compressing the changelog")
add_custom_target(qel_changelog ALL DEPENDS ${qel_changelog})
foreach(component tools gui bench)
  install(FILES ${PROJECT_SOURCE_DIR}/packaging/copyright ${qel_changelog}
          DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/qel4410-${component} COMPONENT ${component})
endforeach()
# Users are sent to the README by --help and the man pages.
install(FILES ${PROJECT_SOURCE_DIR}/README.md DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/qel4410-tools
        COMPONENT tools)

# The machine's settings, read beneath each user's own: nothing to set up.
qel_install_system_hive(${PROJECT_SOURCE_DIR}/packaging/telmar.reg.in tools)
if(QEL_BUILD_GUI)
  qel_install_system_hive(${PROJECT_SOURCE_DIR}/packaging/kovra.reg.in gui)
endif()

include(CPack)
