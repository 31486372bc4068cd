# The desktop side of the install (menu entry, icons, manual pages, Debian
# documentation) and the Debian package: `cpack -G DEB` in the build folder
# writes flame-demo_<version>_<arch>.deb, whose Depends are computed from the
# installed binaries by dpkg-shlibdeps.

set(FLAME_PACKAGE_MAINTAINER "flame-demo developers <flame-demo@example.org>"
  CACHE STRING "Maintainer of the Debian package, as \"Name <address>\"")

# Icons drawn by the picture tool, like the pictures, at build time, at the
# sizes the window has too (FLAME_ICON_SIZES, CMakeLists.txt).
set(FLAME_ICONS)
foreach(size ${FLAME_ICON_SIZES})
  set(icon ${CMAKE_BINARY_DIR}/icons/${size}x${size}/flame-demo.png)
  add_custom_command(OUTPUT ${icon}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/icons/${size}x${size}
    COMMAND flame-pictures --icon ${size} ${icon}
    DEPENDS flame-pictures
    COMMENT "Drawing the ${size}-pixel icon")
  list(APPEND FLAME_ICONS ${icon})
  install(FILES ${icon} DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps)
endforeach()

# Manual pages and the changelog are installed compressed, as Debian has them.
find_program(GZIP_PROGRAM gzip REQUIRED)
set(FLAME_COMPRESSED)
function(flame_compressed source copy)
  add_custom_command(OUTPUT ${copy}.gz
    COMMAND ${CMAKE_COMMAND} -E copy ${source} ${copy}
    COMMAND ${GZIP_PROGRAM} -9nf ${copy}
    DEPENDS ${source})
  set(FLAME_COMPRESSED ${FLAME_COMPRESSED} ${copy}.gz PARENT_SCOPE)
endfunction()
configure_file(data/changelog.in doc/changelog.source @ONLY)
# The manual's synopsis is the usage as the launcher prints it, without its
# first word, set as roff text (cmake/manual_synopsis.cmake).
add_custom_command(OUTPUT ${CMAKE_BINARY_DIR}/doc/flame-demo.6.source
  COMMAND ${CMAKE_COMMAND} -DLAUNCHER=$<TARGET_FILE:flame-demo-launcher>
    -DPAGE=${PROJECT_SOURCE_DIR}/data/flame-demo.6 -DOUT=${CMAKE_BINARY_DIR}/doc/flame-demo.6.source
    -P ${PROJECT_SOURCE_DIR}/cmake/manual_synopsis.cmake
  DEPENDS flame-demo-launcher data/flame-demo.6 cmake/manual_synopsis.cmake)
flame_compressed(${CMAKE_BINARY_DIR}/doc/flame-demo.6.source ${CMAKE_BINARY_DIR}/doc/flame-demo.6)
flame_compressed(${PROJECT_SOURCE_DIR}/data/flame-pictures.1 ${CMAKE_BINARY_DIR}/doc/flame-pictures.1)
flame_compressed(${CMAKE_BINARY_DIR}/doc/changelog.source ${CMAKE_BINARY_DIR}/doc/changelog)
add_custom_target(desktop_files ALL DEPENDS ${FLAME_ICONS} ${FLAME_COMPRESSED})

install(FILES data/flame-demo.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
# The software centres' entry (AppStream), named by its component id.
install(FILES data/org.example.flame_demo.metainfo.xml DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
install(FILES ${CMAKE_BINARY_DIR}/doc/flame-demo.6.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man6)
install(FILES ${CMAKE_BINARY_DIR}/doc/flame-pictures.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES data/copyright ${CMAKE_BINARY_DIR}/doc/changelog.gz
  DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/flame-demo)

# The XScreenSaver hack and its settings file, where the daemon and its
# settings dialog look for them (the hack is built with the launcher, in
# CMakeLists.txt), and the grab tool beside the demo.
install(TARGETS flame-grab RUNTIME DESTINATION ${CMAKE_INSTALL_LIBEXECDIR}/flame-demo)
install(TARGETS installed-hack RUNTIME DESTINATION ${CMAKE_INSTALL_LIBEXECDIR}/xscreensaver)
install(FILES data/flame-demo.xml DESTINATION ${CMAKE_INSTALL_DATADIR}/xscreensaver/config)

# A local install (cmake --install build --prefix ~/.local) refreshes the
# prefix's desktop databases, so that the file manager's "Open with" offers
# the demo at once; `cmake --build build --target uninstall` removes what
# that install listed in install_manifest.txt, and refreshes them again. The
# package's staging install is left to the package's own triggers.
install(CODE "
  if(\"\$ENV{DESTDIR}\" STREQUAL \"\" AND NOT CMAKE_INSTALL_PREFIX MATCHES \"/_CPack_Packages/\")
    execute_process(COMMAND \"${CMAKE_COMMAND}\" -DPREFIX=\${CMAKE_INSTALL_PREFIX}
      -P \"${PROJECT_SOURCE_DIR}/cmake/refresh_desktop.cmake\")
  endif()")
add_custom_target(uninstall
  COMMAND ${CMAKE_COMMAND} -DMANIFEST=${CMAKE_BINARY_DIR}/install_manifest.txt
    -DREFRESH=${PROJECT_SOURCE_DIR}/cmake/refresh_desktop.cmake
    -P ${PROJECT_SOURCE_DIR}/cmake/uninstall.cmake
  COMMENT "Removing what the last install put in place")

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME flame-demo)
set(CPACK_PACKAGE_CONTACT "${FLAME_PACKAGE_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "fire demo that burns a picture upwards")
string(CONCAT CPACK_PACKAGE_DESCRIPTION
  "A 320x200, 256-colour fire demo for X11: a picture burns upwards, every\n"
  "pixel the average of the eight around the one below it, shown through a\n"
  "fire palette from dark blue through red, orange and yellow to white.\n"
  "Holding Space feeds the fire; an image or words of your own can be burnt,\n"
  "and recorded without a display into an animated GIF, a lossless WebP, an\n"
  "H.264 MP4 or a VP9 WebM. An XScreenSaver hack burns the desktop or a\n"
  "picture on every monitor.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
  OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
# Not "games": Debian keeps those in /usr/games, and this is a demo to watch,
# whose command belongs on every user's PATH.
set(CPACK_DEBIAN_PACKAGE_SECTION x11)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Depends (the Allegro library, giflib, gdk-pixbuf with its PNG, JPEG, GIF,
# TIFF, BMP and other modules, libseccomp) come from the binaries; the modules
# for the other kinds users burn are packages of their own. Recording
# (flame-demo --record) runs the demo on a private X server, which it checks
# with xwininfo, and encodes a video (.mp4, .webm) with the ffmpeg program;
# the demo itself runs without them. The WebP's libwebp is linked (Depends),
# and so are the phones' photo readers: libheif (HEIC, with its HEVC decoder),
# libjxl (JPEG XL), libwebpdemux and libexif (a WebP's EXIF orientation).
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS
  "librsvg2-common, webp-pixbuf-loader, libavif-gdk-pixbuf, heif-gdk-pixbuf, xvfb, x11-utils, ffmpeg")
# Words are drawn in any installed font; DejaVu has Latin, Greek and Cyrillic.
string(APPEND CPACK_DEBIAN_PACKAGE_RECOMMENDS ", fonts-dejavu-core")
include(CPack)

# The package's contents, checked in a scratch folder (skipped without the
# Debian tools).
if(FLAME_TESTS)
  enable_testing()
  add_test(NAME package_contents
    COMMAND ${PROJECT_SOURCE_DIR}/tests/test_package.sh ${CMAKE_BINARY_DIR} ${PROJECT_VERSION})
  set_tests_properties(package_contents PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 300)
  add_test(NAME metainfo_valid
    COMMAND ${PROJECT_SOURCE_DIR}/tests/test_metainfo.sh ${PROJECT_SOURCE_DIR} ${PROJECT_VERSION})
  set_tests_properties(metainfo_valid PROPERTIES SKIP_RETURN_CODE 77)
  # The figures the documentation states, recorded again (about a minute of
  # recordings, two at a time); the release build's, whose pace is the
  # user's.
  if(NOT FLAME_SANITIZE)
    add_test(NAME documented_figures
      COMMAND ${PROJECT_SOURCE_DIR}/scripts/check-figures ${CMAKE_BINARY_DIR})
    set_tests_properties(documented_figures PROPERTIES TIMEOUT 600 RUN_SERIAL TRUE)
  endif()
  add_test(NAME local_install_and_uninstall
    COMMAND ${PROJECT_SOURCE_DIR}/tests/test_local_install.sh ${CMAKE_BINARY_DIR})
  set_tests_properties(local_install_and_uninstall PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 300
    RUN_SERIAL TRUE)
endif()
