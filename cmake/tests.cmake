# Every *_test.cpp in a folder becomes one test program. The file name says the label:
#   name_test.cpp   -> unit
#   name_itest.cpp  -> integration (real sockets, servers, processes)
#   name_gtest.cpp  -> gui (a real window; run under Xvfb)
find_path(HTTPLIB_INCLUDE_DIR httplib.h REQUIRED)
# Debian builds cpp-httplib as a shared library; its flags (TLS, compression) must match.
find_package(PkgConfig REQUIRED)
pkg_check_modules(CPPHTTPLIB REQUIRED IMPORTED_TARGET cpp-httplib)

function(kestrune_add_tests dir lib)
  file(GLOB sources CONFIGURE_DEPENDS ${dir}/*_test.cpp ${dir}/*_itest.cpp ${dir}/*_gtest.cpp)
  file(GLOB support CONFIGURE_DEPENDS ${dir}/support/*.cpp)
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
    target_include_directories(${exe} PRIVATE ${dir} ${HTTPLIB_INCLUDE_DIR})
    target_link_libraries(${exe} PRIVATE ${lib} PkgConfig::CPPHTTPLIB GTest::gtest GTest::gtest_main Threads::Threads)
    target_compile_definitions(${exe} PRIVATE
      KESTRUNE_BIN_DIR="${CMAKE_BINARY_DIR}/bin"
      KESTRUNE_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
    set_target_properties(${exe} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
    gtest_discover_tests(${exe} PROPERTIES LABELS ${label} DISCOVERY_TIMEOUT 60)
  endforeach()
endfunction()
