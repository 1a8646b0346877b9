# The Windows program's resources and the installer's artwork, all made from the project's
# own artwork at build time: the multi-size icon and the installer's side picture with
# ImageMagick, the version record and the application manifest configured from the build's
# settings, compiled with windres. Also writes installer/build.nsh, the values the NSIS
# script takes from this build (version, company, file locations).

find_program(KESTRUNE_CONVERT NAMES convert)
if(NOT KESTRUNE_CONVERT)
  message(FATAL_ERROR "ImageMagick's convert makes the Windows icon; scripts/setup --windows installs it")
endif()

set(KESTRUNE_PRODUCT_NAME "Kestrune")
set(kestrune_art ${CMAKE_SOURCE_DIR}/launcher/assets)
set(kestrune_win_dir ${CMAKE_BINARY_DIR}/windows)
set(KESTRUNE_ICON_FILE ${kestrune_win_dir}/kestrune.ico)
set(KESTRUNE_SIDE_BITMAP ${kestrune_win_dir}/installer-side.bmp)
set(KESTRUNE_MANIFEST_FILE ${kestrune_win_dir}/kestrune-launcher.manifest)

# major.minor.patch from the release version, the fourth part from the build number.
set(KESTRUNE_FILE_VERSION "${KESTRUNE_VERSION_MAJOR}.${KESTRUNE_VERSION_MINOR}.${KESTRUNE_VERSION_PATCH}.${KESTRUNE_BUILD_NUMBER}")
string(REPLACE "." "," KESTRUNE_FILE_VERSION_COMMAS "${KESTRUNE_FILE_VERSION}")
if(NOT KESTRUNE_BUILD_NUMBER MATCHES "^[0-9]+$" OR KESTRUNE_BUILD_NUMBER GREATER 65535)
  message(FATAL_ERROR "KESTRUNE_BUILD_NUMBER must be a whole number from 0 to 65535, not '${KESTRUNE_BUILD_NUMBER}'")
endif()

# The letter K of the wordmark's face over the key art, the wordmark's magenta rule under it,
# in a rounded square; every size Windows asks for, from the 16-pixel list to the 256-pixel
# tile, which is stored as PNG (the others as bitmaps, as the small sizes are read).
find_package(Python3 REQUIRED COMPONENTS Interpreter)
set(kestrune_icon_tile ${kestrune_win_dir}/kestrune-256.png)
add_custom_command(
  OUTPUT ${KESTRUNE_ICON_FILE}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${kestrune_win_dir}
  COMMAND ${KESTRUNE_CONVERT} ${kestrune_art}/key_art.jpg -gravity center -crop 1080x1080+360+0 +repage
          -resize 256x256 "(" -size 256x256 xc:none -fill white -draw "roundrectangle 0,0 255,255 44,44" ")"
          -compose DstIn -composite -compose Over
          -font ${kestrune_art}/FiraSansCondensed-SemiBold.ttf -pointsize 200 -fill "#edf2ff" -annotate +0-8 K
          -fill "#ff2eb8" -draw "rectangle 80,214 176,226"
          -write PNG32:${kestrune_icon_tile}
          -define icon:auto-resize=256,64,48,40,32,24,20,16 ${KESTRUNE_ICON_FILE}.bitmaps.ico
  COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/cmake/icon_png_tile.py ${KESTRUNE_ICON_FILE}.bitmaps.ico
          ${kestrune_icon_tile} ${KESTRUNE_ICON_FILE}
  DEPENDS ${kestrune_art}/key_art.jpg ${kestrune_art}/FiraSansCondensed-SemiBold.ttf ${CMAKE_SOURCE_DIR}/cmake/icon_png_tile.py
  COMMENT "Making the Windows icon"
  VERBATIM)

# The installer's welcome and finish pages: a strip of the key art under the wordmark.
add_custom_command(
  OUTPUT ${KESTRUNE_SIDE_BITMAP}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${kestrune_win_dir}
  COMMAND ${KESTRUNE_CONVERT} ${kestrune_art}/key_art.jpg -crop 564x1080+950+0 +repage -resize 164x314!
          -font ${kestrune_art}/FiraSansCondensed-SemiBold.ttf -pointsize 25 -kerning 2 -fill "#edf2ff"
          -gravity northwest -annotate +16+26 KESTRUNE -fill "#ff2eb8" -draw "rectangle 17,60 45,62"
          -type TrueColor BMP3:${KESTRUNE_SIDE_BITMAP}
  DEPENDS ${kestrune_art}/key_art.jpg ${kestrune_art}/FiraSansCondensed-SemiBold.ttf
  COMMENT "Making the installer's side picture"
  VERBATIM)
add_custom_target(kestrune_installer_art ALL DEPENDS ${KESTRUNE_SIDE_BITMAP})

# The company goes into a quoted resource string ("" is a quote there) and into NSIS
# strings ($$ is a dollar, $\" a quote).
string(REPLACE "\"" "\"\"" KESTRUNE_COMPANY_RC "${KESTRUNE_COMPANY}")
string(REPLACE "$" "$$" KESTRUNE_COMPANY_NSIS "${KESTRUNE_COMPANY}")
string(REPLACE "\"" "$\\\"" KESTRUNE_COMPANY_NSIS "${KESTRUNE_COMPANY_NSIS}")

configure_file(${CMAKE_SOURCE_DIR}/launcher/windows/kestrune-launcher.manifest.in ${KESTRUNE_MANIFEST_FILE} @ONLY)
configure_file(${CMAKE_SOURCE_DIR}/launcher/windows/kestrune-launcher.rc.in ${kestrune_win_dir}/kestrune-launcher.rc @ONLY)
string(REPLACE "$" "$$" KESTRUNE_ABOUT_URL_NSIS "${KESTRUNE_ABOUT_URL}")
string(REPLACE "$" "$$" KESTRUNE_HELP_URL_NSIS "${KESTRUNE_HELP_URL}")
file(WRITE ${CMAKE_BINARY_DIR}/installer/build.nsh.in
  "; Written by CMake from the build's settings; the installer script includes it.\n"
  "!define PRODUCT_NAME \"@KESTRUNE_PRODUCT_NAME@\"\n"
  "!define BUILD_VERSION \"@KESTRUNE_VERSION@\"\n"
  "!define FILE_VERSION \"@KESTRUNE_FILE_VERSION@\"\n"
  "!define COMPANY \"@KESTRUNE_COMPANY_NSIS@\"\n"
  "!define ABOUT_URL \"@KESTRUNE_ABOUT_URL_NSIS@\"\n"
  "!define HELP_URL \"@KESTRUNE_HELP_URL_NSIS@\"\n"
  "!define APP_USER_MODEL_ID \"@KESTRUNE_APP_USER_MODEL_ID@\"\n"
  "!define ICON_FILE \"@KESTRUNE_ICON_FILE@\"\n"
  "!define SIDE_BITMAP \"@KESTRUNE_SIDE_BITMAP@\"\n")
configure_file(${CMAKE_BINARY_DIR}/installer/build.nsh.in ${CMAKE_BINARY_DIR}/installer/build.nsh @ONLY)
# What the release step reads of this build: the version, the deployment's addresses and
# whether the launcher trusts release keys (one NAME=VALUE a line).
file(WRITE ${CMAKE_BINARY_DIR}/installer/release.conf
  "version=${KESTRUNE_VERSION}\n"
  "company=${KESTRUNE_COMPANY}\n"
  "release_keys=${KESTRUNE_RELEASE_KEYS}\n"
  "lobby_url=${KESTRUNE_DEFAULT_LOBBY_URL}\n"
  "update_url=${KESTRUNE_DEFAULT_UPDATE_URL}\n"
  "about_url=${KESTRUNE_ABOUT_URL}\n"
  "help_url=${KESTRUNE_HELP_URL}\n"
  "download_url=${KESTRUNE_DOWNLOAD_URL}\n"
  "build_tests=${KESTRUNE_BUILD_TESTS}\n")

# kestrune_windows_resources(TARGET): the icon, the version record and the manifest.
function(kestrune_windows_resources target)
  set(rc ${kestrune_win_dir}/kestrune-launcher.rc)
  target_sources(${target} PRIVATE ${rc})
  # windres reports no dependencies: name them so a new icon or manifest is compiled in.
  set_source_files_properties(${rc} PROPERTIES OBJECT_DEPENDS "${KESTRUNE_ICON_FILE};${KESTRUNE_MANIFEST_FILE}")
endfunction()
