# The rooms of the launcher, each a static library declared the same way.
#
# kestrune_room(NAME ROOT folder DIRS dir... [LINKS lib...] [PRIVATE lib...]
#               [NOT_IN_LIBRARY regex]):
# NAME is built from every .cpp under ROOT/<dir> for each DIRS, less the other system's half
# (a win32/ folder on POSIX, a posix/ folder on Windows) and the files NOT_IN_LIBRARY matches
# (a program's entry, say). Whoever links it includes its headers as "<dir>/...", from ROOT.
# It links LINKS for itself and those who link it, PRIVATE for itself. Its floor check
# (cmake/floors.cmake) owns the prefixes "<dir>/" and reads every .h and .cpp of its folders,
# so an include of a room it does not link fails Floors.NAME.
function(kestrune_room name)
  cmake_parse_arguments(R "" "ROOT;NOT_IN_LIBRARY" "DIRS;LINKS;PRIVATE" ${ARGN})
  if(NOT R_ROOT OR NOT R_DIRS)
    message(FATAL_ERROR "kestrune_room(${name}): ROOT and DIRS are needed")
  endif()
  set(sources "")
  set(files "")
  set(prefixes "")
  foreach(dir ${R_DIRS})
    file(GLOB_RECURSE found CONFIGURE_DEPENDS ${R_ROOT}/${dir}/*.cpp)
    list(APPEND sources ${found})
    list(APPEND files ${R_ROOT}/${dir}/*.h ${R_ROOT}/${dir}/*.cpp)
    list(APPEND prefixes ${dir}/)
  endforeach()
  if(WIN32)
    list(FILTER sources EXCLUDE REGEX "/posix/")
  else()
    list(FILTER sources EXCLUDE REGEX "/win32/")
  endif()
  if(R_NOT_IN_LIBRARY)
    list(FILTER sources EXCLUDE REGEX "${R_NOT_IN_LIBRARY}")
  endif()
  add_library(${name} STATIC ${sources})
  target_include_directories(${name} PUBLIC ${R_ROOT})
  target_link_libraries(${name} PUBLIC ${R_LINKS})
  if(R_PRIVATE)
    target_link_libraries(${name} PRIVATE ${R_PRIVATE})
  endif()
  kestrune_floor(${name} PREFIXES ${prefixes} FILES ${files})
endfunction()
