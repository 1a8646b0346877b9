# Test programs and the code they share.
# Every *_test.cpp in a folder becomes one test program. The file name says the label:
#   name_test.cpp   -> unit
#   name_itest.cpp  -> integration (real sockets, servers, processes)
#   name_gtest.cpp  -> gui (a real window; run under Xvfb)
# The .cpp files of a folder's support/ are one static library (kestrune_test_support),
# compiled once and linked by every program that uses it; its headers are included as
# "support/...". The heavy headers every test reads (GoogleTest, the JSON and the HTTP
# libraries) are compiled once into one precompiled header that every test target reuses.
include(${CMAKE_CURRENT_LIST_DIR}/httplib.cmake)
# Windows programs run under Wine see this machine's files on drive Z:.
set(kestrune_test_path_prefix "")
if(WIN32 AND CMAKE_CROSSCOMPILING AND NOT CMAKE_HOST_WIN32)
  set(kestrune_test_path_prefix "Z:")
endif()

# Test code itself is compiled without optimisation: it is most of the build, and what it
# drives (the rooms, built as configured) does the work. The precompiled header must agree.
function(kestrune_test_flags target)
  if(WIN32 AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    # mingw-w64's libstdc++ also defines std::type_info::operator== out of line, which
    # clashes with the copy an unoptimised program emits; -Og inlines it.
    target_compile_options(${target} PRIVATE -Og)
  elseif(CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang")
    target_compile_options(${target} PRIVATE -O0)
  endif()
endfunction()

# The precompiled header's own target. Its flags must be those of every target reusing it:
# the same libraries' definitions (cpp-httplib's feature macros), the same warnings.
set(kestrune_test_pch_source ${CMAKE_BINARY_DIR}/kestrune_test_pch.cpp)
if(NOT EXISTS ${kestrune_test_pch_source})
  file(WRITE ${kestrune_test_pch_source} "// The precompiled header's translation unit; nothing of its own.\n")
endif()
add_library(kestrune_test_pch OBJECT ${kestrune_test_pch_source})
kestrune_test_flags(kestrune_test_pch)
target_link_libraries(kestrune_test_pch PRIVATE kestrune_httplib nlohmann_json::nlohmann_json GTest::gtest
                      Threads::Threads)
# The Windows shims come first: they stand in for POSIX calls every test may make.
target_precompile_headers(kestrune_test_pch PRIVATE
  ${CMAKE_SOURCE_DIR}/launcher/tests/compat/posix_shims.h
  <gtest/gtest.h> <nlohmann/json.hpp> <httplib.h>
  <atomic> <chrono> <filesystem> <fstream> <functional> <map> <mutex> <optional> <sstream> <string>
  <thread> <vector>)

# What every test target has in common: the precompiled header, the Windows shims inside it,
# and where the tests find the programs and the sources.
function(kestrune_test_target target)
  target_link_libraries(${target} PRIVATE kestrune_httplib nlohmann_json::nlohmann_json GTest::gtest
                        Threads::Threads)
  target_precompile_headers(${target} REUSE_FROM kestrune_test_pch)
  kestrune_test_flags(${target})
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    # A header that cannot be used is read as text: correct, but slow. Say so.
    target_compile_options(${target} PRIVATE -Winvalid-pch)
  endif()
  target_compile_definitions(${target} PRIVATE
    KESTRUNE_BIN_DIR="${kestrune_test_path_prefix}${CMAKE_BINARY_DIR}/bin"
    KESTRUNE_EXE_SUFFIX="${CMAKE_EXECUTABLE_SUFFIX}"
    KESTRUNE_SOURCE_DIR="${kestrune_test_path_prefix}${CMAKE_SOURCE_DIR}")
endfunction()

# kestrune_test_support(NAME DIR [LIBS...]): DIR/support/*.cpp as the static library NAME,
# linking LIBS; whoever links it includes its headers as "support/...".
function(kestrune_test_support name dir)
  file(GLOB sources CONFIGURE_DEPENDS ${dir}/support/*.cpp)
  add_library(${name} STATIC ${sources})
  target_include_directories(${name} PUBLIC ${dir})
  target_link_libraries(${name} PUBLIC ${ARGN} kestrune_httplib GTest::gtest Threads::Threads)
  kestrune_test_target(${name})
endfunction()

# kestrune_add_tests(DIR LIBS...): one program per test file in DIR, linking LIBS (the rooms
# under test and the support libraries).
function(kestrune_add_tests dir)
  file(GLOB sources CONFIGURE_DEPENDS ${dir}/*_test.cpp ${dir}/*_itest.cpp ${dir}/*_gtest.cpp)
  foreach(src ${sources})
    get_filename_component(name ${src} NAME_WE)
    if(name MATCHES "_itest$")
      set(label integration)
    elseif(name MATCHES "_gtest$")
      set(label gui)
    else()
      set(label unit)
    endif()
    get_filename_component(parent ${dir} NAME)
    set(exe ${parent}_${name})
    add_executable(${exe} ${src})
    target_include_directories(${exe} PRIVATE ${dir})
    target_link_libraries(${exe} PRIVATE ${ARGN} GTest::gtest_main)
    kestrune_test_target(${exe})
    set_target_properties(${exe} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
    gtest_discover_tests(${exe} PROPERTIES LABELS ${label} DISCOVERY_TIMEOUT 60)
  endforeach()
endfunction()
