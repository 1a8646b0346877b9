# cpp-httplib as Debian ships it: a declarations header plus a compiled library, built
# with OpenSSL, zlib and Brotli support (the same macros must be seen by every user).
if(NOT TARGET kestrune_httplib)
  find_path(HTTPLIB_INCLUDE_DIR httplib.h REQUIRED)
  find_library(HTTPLIB_LIBRARY NAMES cpp-httplib REQUIRED)
  add_library(kestrune_httplib INTERFACE)
  target_include_directories(kestrune_httplib INTERFACE ${HTTPLIB_INCLUDE_DIR})
  target_link_libraries(kestrune_httplib INTERFACE ${HTTPLIB_LIBRARY} OpenSSL::SSL OpenSSL::Crypto Threads::Threads)
  target_compile_definitions(kestrune_httplib INTERFACE
    CPPHTTPLIB_OPENSSL_SUPPORT CPPHTTPLIB_ZLIB_SUPPORT CPPHTTPLIB_BROTLI_SUPPORT)
endif()
