# kestrova_module(name DEPS ...) builds src/<name>/ into the static library
# kestrova_<name>. Files ending in _test.cpp stay out of the library and form
# the test program <name>_tests, so a new unit or test needs no edit here.
include(GoogleTest OPTIONAL)

function(kestrova_module name)
  cmake_parse_arguments(ARG "" "" "DEPS;TEST_DEPS" ${ARGN})
  file(GLOB_RECURSE all_sources CONFIGURE_DEPENDS "${PROJECT_SOURCE_DIR}/src/${name}/*.cpp")
  set(lib_sources ${all_sources})
  list(FILTER lib_sources EXCLUDE REGEX "_test\\.cpp$")
  set(test_sources ${all_sources})
  list(FILTER test_sources INCLUDE REGEX "_test\\.cpp$")

  if(lib_sources)
    add_library(kestrova_${name} STATIC ${lib_sources})
    set(visibility PUBLIC)
  else()
    add_library(kestrova_${name} INTERFACE)
    set(visibility INTERFACE)
  endif()
  target_include_directories(kestrova_${name} ${visibility} "${PROJECT_SOURCE_DIR}/src")
  target_link_libraries(kestrova_${name} ${visibility} ${ARG_DEPS})

  if(KESTROVA_TESTS AND test_sources)
    add_executable(${name}_tests ${test_sources})
    set_property(GLOBAL APPEND PROPERTY KESTROVA_TEST_PROGRAMS ${name}_tests)
    target_link_libraries(${name}_tests PRIVATE kestrova_${name} kestrova_testing ${ARG_TEST_DEPS})
    gtest_discover_tests(${name}_tests DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 300)
  endif()
endfunction()
