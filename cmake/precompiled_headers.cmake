# Precompiled headers for the test programs (option KESTROVA_PCH): the heavy
# third-party headers that nearly every test file includes are parsed once
# per build tree instead of once per file, compiled with kestrova_testing and
# reused by each test program. It saves about a sixth of the test files'
# compile time. The libraries have none: measured, what their heavy files
# would save is about what loading the header would cost their light ones,
# and a forced include changes what unqualified calls find (std::quoted over
# a file's own quoted()).
#
# Reusing a header compiled for another target is sound when both compile
# with the same options, which holds here: the tree's options are global,
# -pthread is given to all of them, and the macros that differ between
# targets (BOOST_ALL_NO_LIB, KESTROVA_BINARY) appear in none of these headers.
#
# With ccache, files compiled against a precompiled header are cached only
# with CCACHE_SLOPPINESS=pch_defines,time_macros (scripts/test sets it).

set(kestrova_test_headers
  <algorithm> <chrono> <cstdint> <expected> <filesystem> <functional> <map> <memory> <mutex>
  <optional> <string> <string_view> <thread> <vector>
  <fmt/format.h> <nlohmann/json.hpp> <gtest/gtest.h> <gmock/gmock.h> <httplib.h>)

# kestrova_precompile_tests(<donor> <programs>...): the test set, built once
# with <donor> (kestrova_testing, which every test program links) and reused
# by each program. Called once the donor exists, after the modules' tests.
function(kestrova_precompile_tests donor)
  if(NOT KESTROVA_PCH)
    return()
  endif()
  target_precompile_headers(${donor} PRIVATE ${kestrova_test_headers})
  # RE2 brings -pthread (and so _REENTRANT) to the programs that link it; a
  # header compiled without it would be refused by those.
  target_compile_options(${donor} PRIVATE -pthread)
  foreach(program IN LISTS ARGN)
    target_precompile_headers(${program} REUSE_FROM ${donor})
    target_compile_options(${program} PRIVATE -pthread)
  endforeach()
endfunction()
