# The floors as the build knows them. Each room's library says which include prefixes are
# its own and which files are its (kestrune_floor); a test per room (kestrune_floor_tests)
# then checks every #include in those files against the rooms the library links, directly
# or through others. A call into a room that is not linked already fails to link; this also
# catches an include used only for its types or inline code.

# Third-party headers and the targets that bring them.
set(kestrune_floor_external
  "kestrune_imgui=<imgui|<SDL|<stb_"
  "kestrune_shaping=<hb|<fribidi"
  "CURL::libcurl=<curl/"
  "nlohmann_json::nlohmann_json=<nlohmann/"
  "OpenSSL::Crypto=<openssl/"
  "kestrune_sodium=<sodium"
  "kestrune_zstd=<zstd"
  "kestrune_httplib=<httplib.h")

# kestrune_floor(TARGET [PREFIXES prefix...] FILES glob... [EXCLUDE regex]): TARGET owns the
# project includes starting with each prefix ("manifest/"),
# and the files the globs find (in subfolders too), less those EXCLUDE matches, are its own.
function(kestrune_floor target)
  cmake_parse_arguments(F "" "EXCLUDE" "PREFIXES;FILES" ${ARGN})
  set_property(TARGET ${target} PROPERTY KESTRUNE_FLOOR_PREFIXES ${F_PREFIXES})
  set_property(TARGET ${target} PROPERTY KESTRUNE_FLOOR_FILES ${F_FILES})
  set_property(TARGET ${target} PROPERTY KESTRUNE_FLOOR_EXCLUDE "${F_EXCLUDE}")
  set_property(GLOBAL APPEND PROPERTY KESTRUNE_FLOORS ${target})
endfunction()

# Every target `target` links, directly or through the targets it links, into `out`.
function(kestrune_floor_reach target out)
  set(seen "")
  set(todo ${target})
  while(todo)
    list(POP_FRONT todo t)
    if(t IN_LIST seen OR NOT TARGET ${t})
      continue()
    endif()
    list(APPEND seen ${t})
    get_target_property(imported ${t} IMPORTED)
    get_target_property(type ${t} TYPE)
    set(links "")
    if(NOT imported AND NOT type STREQUAL "INTERFACE_LIBRARY")
      get_target_property(links ${t} LINK_LIBRARIES)
    endif()
    get_target_property(interface ${t} INTERFACE_LINK_LIBRARIES)
    foreach(l ${links} ${interface})
      if(l AND NOT l MATCHES "NOTFOUND$")
        list(APPEND todo ${l})
      endif()
    endforeach()
  endwhile()
  set(${out} ${seen} PARENT_SCOPE)
endfunction()

# One test per room: Floors.<target>.
function(kestrune_floor_tests)
  get_property(floors GLOBAL PROPERTY KESTRUNE_FLOORS)
  list(REMOVE_DUPLICATES floors)
  # Every owner of include prefixes, the rooms and the third-party libraries alike, as
  # "owner=prefix|prefix".
  set(owners ${kestrune_floor_external})
  foreach(room ${floors})
    get_target_property(prefixes ${room} KESTRUNE_FLOOR_PREFIXES)
    if(prefixes)
      list(JOIN prefixes "|" joined)
      list(APPEND owners "${room}=${joined}")
    endif()
  endforeach()
  foreach(target ${floors})
    kestrune_floor_reach(${target} reach)
    set(allowed "")
    set(forbidden "")
    foreach(entry ${owners})
      string(REPLACE "=" ";" parts "${entry}")
      list(GET parts 0 owner)
      list(GET parts 1 prefixes)
      string(REPLACE "|" ";" prefixes "${prefixes}")
      foreach(p ${prefixes})
        if(owner IN_LIST reach)
          list(APPEND allowed "${p}")
        else()
          list(APPEND forbidden "${p}=${owner}")
        endif()
      endforeach()
    endforeach()
    get_target_property(files ${target} KESTRUNE_FLOOR_FILES)
    get_target_property(exclude ${target} KESTRUNE_FLOOR_EXCLUDE)
    # The other system's half is not part of this build.
    if(WIN32)
      set(other_half "/posix/")
    else()
      set(other_half "/win32/")
    endif()
    if(exclude)
      set(exclude "${exclude}|${other_half}")
    else()
      set(exclude "${other_half}")
    endif()
    set(input ${CMAKE_BINARY_DIR}/floors/${target}.cmake)
    file(WRITE ${input} "set(ROOM [[${target}]])\nset(FILES [[${files}]])\nset(EXCLUDE [[${exclude}]])\n"
                        "set(ALLOWED [[${allowed}]])\nset(FORBIDDEN [[${forbidden}]])\n")
    if(WIN32)
      set(windows ON)
    else()
      set(windows OFF)
    endif()
    add_test(NAME Floors.${target} COMMAND ${CMAKE_COMMAND} -DINPUT=${input} -DWINDOWS=${windows}
             -P ${CMAKE_SOURCE_DIR}/cmake/check_floors.cmake)
    set_tests_properties(Floors.${target} PROPERTIES LABELS unit)
  endforeach()
endfunction()
