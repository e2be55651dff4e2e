# stilmar_add_test(NAME SOURCES files... LIBS libs... [ENV VAR=value...])
# Each test gets its own home, config and data directories under the build tree,
# so settings, key files and databases never touch the developer's own.
function(stilmar_add_test name)
  cmake_parse_arguments(T "" "TIMEOUT" "SOURCES;LIBS;ENV" ${ARGN})
  qt_add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE Qt6::Test ${T_LIBS})
  target_compile_definitions(${name} PRIVATE
    STILMAR_TEST_SOURCE_DIR="${CMAKE_SOURCE_DIR}/tests"
    STILMAR_BIN_DIR="${STILMAR_BIN_DIR}"
    STILMAR_DATA_DIR="${STILMAR_DATA_DIR}")
  set(home "${CMAKE_BINARY_DIR}/tests/home/${name}")
  file(MAKE_DIRECTORY "${home}")
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 300)
  endif()
  if(STILMAR_SANITIZE)
    # Quoted: the sanitizers split their options at blanks and colons.
    list(APPEND T_ENV "LSAN_OPTIONS=suppressions=\"${CMAKE_SOURCE_DIR}/cmake/lsan-suppressions.txt\"")
  endif()
  add_test(NAME ${name} COMMAND ${name})
  set_tests_properties(${name} PROPERTIES TIMEOUT ${T_TIMEOUT}
    ENVIRONMENT "QT_QPA_PLATFORM=offscreen;HOME=${home};XDG_CONFIG_HOME=${home}/.config;XDG_DATA_HOME=${home}/.local/share;XDG_RUNTIME_DIR=${home};TMPDIR=${home}/tmp;${T_ENV}")
  file(MAKE_DIRECTORY "${home}/tmp")
endfunction()
