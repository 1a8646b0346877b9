# Every *_test.cpp in a folder becomes one test program. The file name says the label:
#   name_test.cpp   -> unit
#   name_itest.cpp  -> integration (real sockets, servers, processes)
#   name_gtest.cpp  -> gui (a real window; run under Xvfb)
# Further arguments name more support folders (shared with another test folder): their
# .cpp files are linked into each test, and they are included as "<folder name>/...".
include(${CMAKE_CURRENT_LIST_DIR}/httplib.cmake)

function(kestrune_add_tests dir lib)
  file(GLOB sources CONFIGURE_DEPENDS ${dir}/*_test.cpp ${dir}/*_itest.cpp ${dir}/*_gtest.cpp)
  file(GLOB support CONFIGURE_DEPENDS ${dir}/support/*.cpp)
  set(extra_includes "")
  foreach(extra ${ARGN})
    file(GLOB more CONFIGURE_DEPENDS ${extra}/*.cpp)
    list(APPEND support ${more})
    get_filename_component(extra_parent ${extra} DIRECTORY)
    list(APPEND extra_includes ${extra_parent})
  endforeach()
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
    add_executable(${exe} ${src} ${support})
    target_include_directories(${exe} PRIVATE ${dir} ${extra_includes} ${HTTPLIB_INCLUDE_DIR})
    target_link_libraries(${exe} PRIVATE ${lib} kestrune_httplib GTest::gtest GTest::gtest_main Threads::Threads)
    target_compile_definitions(${exe} PRIVATE
      KESTRUNE_BIN_DIR="${CMAKE_BINARY_DIR}/bin"
      KESTRUNE_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
    set_target_properties(${exe} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
    gtest_discover_tests(${exe} PROPERTIES LABELS ${label} DISCOVERY_TIMEOUT 60)
  endforeach()
endfunction()
