# Dear ImGui 1.86 with 32-bit characters (emoji lie above U+FFFF), and its SDL2 and
# OpenGL3 backends. On Linux it is compiled from its Debian source package, of the version
# the installed libimgui-dev comes from (scripts/imgui-source fetches it once; the binary
# package is built with 16-bit characters). On Windows it comes from the dependency prefix
# that scripts/windows builds, whose installed imconfig.h asks for 32-bit characters.
find_package(SDL2 REQUIRED)
find_package(OpenGL REQUIRED)
find_library(STB_LIBRARY NAMES stb REQUIRED)
find_path(STB_INCLUDE_DIR stb_image.h PATH_SUFFIXES stb REQUIRED)
if(WIN32 AND NOT TARGET SDL2::SDL2 AND TARGET SDL2::SDL2-static)
  add_library(SDL2::SDL2 ALIAS SDL2::SDL2-static)
endif()

if(WIN32)
  find_path(IMGUI_INCLUDE_DIR imgui.h PATH_SUFFIXES imgui REQUIRED)
  find_library(IMGUI_LIBRARY NAMES imgui REQUIRED)
  find_path(IMGUI_BACKENDS_DIR imgui_impl_sdl.cpp
    PATHS ${KESTRUNE_WINDOWS_PREFIX}/include/imgui/backends
    NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH REQUIRED)
  add_library(kestrune_imgui STATIC
    ${IMGUI_BACKENDS_DIR}/imgui_impl_sdl.cpp
    ${IMGUI_BACKENDS_DIR}/imgui_impl_opengl3.cpp)
  target_include_directories(kestrune_imgui SYSTEM PUBLIC ${IMGUI_INCLUDE_DIR} ${IMGUI_INCLUDE_DIR}/backends ${STB_INCLUDE_DIR})
  target_link_libraries(kestrune_imgui PUBLIC ${IMGUI_LIBRARY})
else()
  set(KESTRUNE_IMGUI_SOURCE "" CACHE PATH "Dear ImGui's source (empty: fetched by scripts/imgui-source)")
  set(imgui_src "${KESTRUNE_IMGUI_SOURCE}")
  if(NOT imgui_src)
    execute_process(COMMAND ${CMAKE_SOURCE_DIR}/scripts/imgui-source
      OUTPUT_VARIABLE imgui_src OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE imgui_fetched)
    if(NOT imgui_fetched EQUAL 0)
      message(FATAL_ERROR "ImGui's source package could not be fetched (scripts/imgui-source)")
    endif()
  endif()
  if(NOT EXISTS ${imgui_src}/imgui.cpp)
    message(FATAL_ERROR "${imgui_src} holds no ImGui source")
  endif()
  add_library(kestrune_imgui STATIC
    ${imgui_src}/imgui.cpp ${imgui_src}/imgui_draw.cpp ${imgui_src}/imgui_tables.cpp
    ${imgui_src}/imgui_widgets.cpp ${imgui_src}/imgui_demo.cpp ${imgui_src}/misc/cpp/imgui_stdlib.cpp
    ${imgui_src}/backends/imgui_impl_sdl.cpp ${imgui_src}/backends/imgui_impl_opengl3.cpp)
  target_include_directories(kestrune_imgui SYSTEM PUBLIC ${imgui_src} ${imgui_src}/backends
    ${imgui_src}/misc/cpp ${STB_INCLUDE_DIR})
  target_compile_definitions(kestrune_imgui PUBLIC IMGUI_USE_WCHAR32)
endif()
target_link_libraries(kestrune_imgui PUBLIC ${STB_LIBRARY} SDL2::SDL2 OpenGL::GL ${CMAKE_DL_LIBS})
target_compile_options(kestrune_imgui PRIVATE -w)

# Shaped, bidirectional text for the window: HarfBuzz (with its own OpenType font functions,
# no FreeType) and FriBidi. Brought with the toolkit, since only the window draws text.
find_path(HARFBUZZ_INCLUDE_DIR hb.h PATH_SUFFIXES harfbuzz REQUIRED)
find_library(HARFBUZZ_LIBRARY NAMES harfbuzz REQUIRED)
find_path(FRIBIDI_INCLUDE_DIR fribidi.h PATH_SUFFIXES fribidi REQUIRED)
find_library(FRIBIDI_LIBRARY NAMES fribidi REQUIRED)
add_library(kestrune_shaping INTERFACE)
target_include_directories(kestrune_shaping SYSTEM INTERFACE ${HARFBUZZ_INCLUDE_DIR} ${FRIBIDI_INCLUDE_DIR})
target_link_libraries(kestrune_shaping INTERFACE ${HARFBUZZ_LIBRARY} ${FRIBIDI_LIBRARY})
if(WIN32)
  # Both are static libraries there.
  target_compile_definitions(kestrune_shaping INTERFACE FRIBIDI_LIB_STATIC)
  target_link_libraries(kestrune_shaping INTERFACE usp10 gdi32 rpcrt4)
endif()
target_link_libraries(kestrune_imgui PUBLIC kestrune_shaping)
