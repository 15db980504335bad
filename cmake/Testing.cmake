# GoogleTest is built from the sources Debian installs, so the cross targets get it too.
set(SUBBANDIZER_GTEST_SOURCE /usr/src/googletest CACHE PATH "GoogleTest source tree")
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
set(BUILD_GMOCK ON CACHE BOOL "" FORCE)
set(gtest_force_shared_crt ON CACHE BOOL "" FORCE)
add_subdirectory(${SUBBANDIZER_GTEST_SOURCE} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL SYSTEM)
# Its warnings are not ours to fix.
set_target_properties(gtest gtest_main gmock gmock_main PROPERTIES COMPILE_WARNING_AS_ERROR OFF)

if(CMAKE_CROSSCOMPILING_EMULATOR MATCHES "wine")
  # One wine prefix per build tree, quiet unless something fails. It is made by a setup test that every
  # test requires: two wine processes creating a fresh prefix at once trip over each other.
  set(SUBBANDIZER_TEST_ENV "WINEPREFIX=${CMAKE_BINARY_DIR}/wineprefix;WINEDEBUG=-all")
  find_program(SBZ_WINEBOOT wineboot REQUIRED)
  add_test(NAME wine_prefix COMMAND ${SBZ_WINEBOOT} --init)
  set_tests_properties(wine_prefix PROPERTIES FIXTURES_SETUP wine ENVIRONMENT "${SUBBANDIZER_TEST_ENV}" TIMEOUT 300)
  set(SUBBANDIZER_TEST_FIXTURE wine)
else()
  set(SUBBANDIZER_TEST_ENV "")
  set(SUBBANDIZER_TEST_FIXTURE "")
endif()

# sbz_add_test(<name> SOURCES ... [LIBS ...] [TIMEOUT s])
# One executable, one ctest entry: wine starts once per executable, not once per test case.
function(sbz_add_test name)
  cmake_parse_arguments(T "" "TIMEOUT" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gmock GTest::gtest_main)
  # Tests include their shared helpers from the root of tests/ ("support/Noise.h", "bank/Rig.h").
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/tests)
  add_test(NAME ${name} COMMAND ${name} --gtest_color=no)
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 600)
  endif()
  set_tests_properties(${name} PROPERTIES TIMEOUT ${T_TIMEOUT} ENVIRONMENT "${SUBBANDIZER_TEST_ENV}"
                                           FIXTURES_REQUIRED "${SUBBANDIZER_TEST_FIXTURE}")
endfunction()
