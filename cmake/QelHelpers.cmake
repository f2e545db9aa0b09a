# qel_add_test(NAME SOURCES ... [LIBS ...] [LABELS ...])
# One GoogleTest executable; its tests are registered one by one with CTest.
function(qel_add_test name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS;LABELS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gmock GTest::gtest_main Threads::Threads)
  gtest_discover_tests(${name} WORKING_DIRECTORY ${CMAKE_BINARY_DIR}/bin DISCOVERY_TIMEOUT 60)
  # Labels are set on the discovered tests afterwards: passed through
  # gtest_discover_tests' PROPERTIES, a second label is read as a property name.
  set(labels_file ${CMAKE_CURRENT_BINARY_DIR}/${name}_labels.cmake)
  file(WRITE ${labels_file}
       "if(${name}_TESTS)\n"
       "  set_tests_properties(\${${name}_TESTS} PROPERTIES LABELS \"${ARG_LABELS}\")\n"
       "endif()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${labels_file})
endfunction()

# qel_install_library(TARGET COMPONENT): a shared library into lib/qel4410,
# finding its neighbours there.
function(qel_install_library target component)
  set_target_properties(${target} PROPERTIES INSTALL_RPATH "$ORIGIN")
  install(TARGETS ${target} LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}/qel4410
          COMPONENT ${component})
endfunction()

# qel_add_benchmark(NAME SOURCES ... [LIBS ...])
function(qel_add_benchmark name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} benchmark::benchmark Threads::Threads)
endfunction()

# qel_add_fuzzer(NAME SOURCES ... [LIBS ...]); corpus in fuzz/corpus/NAME
function(qel_add_fuzzer name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_compile_options(${name} PRIVATE -fsanitize=fuzzer)
  target_link_options(${name} PRIVATE -fsanitize=fuzzer)
  target_link_libraries(${name} PRIVATE ${ARG_LIBS})
  set_property(GLOBAL APPEND PROPERTY QEL_FUZZERS ${name})
endfunction()

# qel_add_man_page(TARGET NAME SECTION COMPONENT): NAME.SECTION written by
# hand in man/, installed compressed under share/man/manSECTION. The version
# and the date of the build's changelog entry are filled in.
function(qel_add_man_page target name section component)
  set(source ${PROJECT_SOURCE_DIR}/man/${name}.${section})
  set(page ${CMAKE_BINARY_DIR}/man/${name}.${section})
  add_custom_command(
    OUTPUT ${page}.gz
    COMMAND ${CMAKE_COMMAND} -DSOURCE=${source} -DOUTPUT=${page} -DVERSION=${PROJECT_VERSION}
            -P ${PROJECT_SOURCE_DIR}/cmake/ManPage.cmake
    COMMAND gzip -9nf ${page}
    DEPENDS ${source} ${PROJECT_SOURCE_DIR}/cmake/ManPage.cmake
    COMMENT "Compressing the man page of ${name}"
    VERBATIM)
  add_custom_target(${name}_man ALL DEPENDS ${page}.gz)
  install(FILES ${page}.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man${section} COMPONENT ${component})
endfunction()

# qel_install_system_hive(TEMPLATE COMPONENT): the machine's settings, a hive
# whose paths name the install prefix (@QEL_PREFIX@ in the template), into
# /etc/qel4410 for a /usr install (a package's staging folder included), else
# PREFIX/etc/qel4410, where the programs look beside their bin folder.
# Settled when installing, so a --prefix given to cmake --install wins.
function(qel_install_system_hive template component)
  get_filename_component(name ${template} NAME_WE)
  set(staged ${CMAKE_BINARY_DIR}/packaging/${component}/${name}.reg)
  install(CODE "
    set(qel_prefix \"\${CMAKE_INSTALL_PREFIX}\")
    set(qel_root \"\")
    if(qel_prefix MATCHES \"^(.*/_CPack_Packages/.*)/usr\$\")
      set(qel_root \"\${CMAKE_MATCH_1}\")
      set(qel_prefix /usr)
    endif()
    if(qel_prefix STREQUAL \"/usr\")
      set(qel_etc \"\${qel_root}/etc/qel4410\")
    else()
      set(qel_etc \"\${qel_prefix}/etc/qel4410\")
    endif()
    file(READ \"${template}\" qel_hive)
    string(REPLACE \"@QEL_PREFIX@\" \"\${qel_prefix}\" qel_hive \"\${qel_hive}\")
    file(WRITE \"${staged}\" \"\${qel_hive}\")
    file(INSTALL \"${staged}\" DESTINATION \"\${qel_etc}\"
         PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
  " COMPONENT ${component})
endfunction()
