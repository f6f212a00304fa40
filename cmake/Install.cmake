# What `cmake --install` puts in place, and the .deb that CPack makes of it.
#
#   bin/glimsor                                   the program (tools, page and window inside)
#   share/applications/<id>.desktop               the menu entry
#   share/metainfo/<id>.metainfo.xml              the software-centre description
#   share/icons/hicolor/<n>x<n>/apps/glimsor.png  the icon, scaled from page/logo.png
#   share/man/man1/glimsor.1.gz                   the command-line manual
#
# The desktop data comes with the window only: a build without it (the
# sanitizer tree) installs the bare executable, and so does the Windows build,
# which has no use for freedesktop data or a .deb.

include(GNUInstallDirs)

set(GLIMSOR_APP_ID "io.github.glimsor.Glimsor")

install(TARGETS glimsor RUNTIME DESTINATION "${CMAKE_INSTALL_BINDIR}")
if(WIN32)
  return()
endif()

if(GLIMSOR_DESKTOP)
  set(_data_src "${PROJECT_SOURCE_DIR}/data")
  set(_data_out "${CMAKE_BINARY_DIR}/data")
  set(_data_files "")

  # Icons: drawn from the page's logo (463 px square) at the theme's usual
  # sizes, none above the logo's own. The scaler comes with GTK's development
  # package (libgdk-pixbuf-2.0-dev), so it is there whenever the window builds.
  find_program(GLIMSOR_ICON_SCALER gdk-pixbuf-thumbnailer REQUIRED)
  set(GLIMSOR_ICON_SIZES 16 22 24 32 48 64 128 256)
  set(_logo "${PROJECT_SOURCE_DIR}/page/logo.png")
  foreach(_size IN LISTS GLIMSOR_ICON_SIZES)
    set(_icon "${_data_out}/icons/${_size}x${_size}/glimsor.png")
    add_custom_command(
      OUTPUT "${_icon}"
      COMMAND ${CMAKE_COMMAND} -E make_directory "${_data_out}/icons/${_size}x${_size}"
      COMMAND "${GLIMSOR_ICON_SCALER}" -s ${_size} "${_logo}" "${_icon}"
      DEPENDS "${_logo}"
      COMMENT "Icon: ${_size}x${_size}"
      VERBATIM)
    list(APPEND _data_files "${_icon}")
    install(FILES "${_icon}" DESTINATION "${CMAKE_INSTALL_DATADIR}/icons/hicolor/${_size}x${_size}/apps")
  endforeach()

  # The manual, compressed as Debian keeps manuals (-n: no name or time
  # inside, so the same page gives the same bytes).
  configure_file("${_data_src}/glimsor.1.in" "${_data_out}/glimsor.1" @ONLY)
  add_custom_command(
    OUTPUT "${_data_out}/glimsor.1.gz"
    COMMAND gzip -9nkf "${_data_out}/glimsor.1"
    DEPENDS "${_data_out}/glimsor.1"
    COMMENT "Manual: glimsor.1.gz"
    VERBATIM)
  list(APPEND _data_files "${_data_out}/glimsor.1.gz")
  install(FILES "${_data_out}/glimsor.1.gz" DESTINATION "${CMAKE_INSTALL_MANDIR}/man1")

  configure_file("${_data_src}/${GLIMSOR_APP_ID}.metainfo.xml.in" "${_data_out}/${GLIMSOR_APP_ID}.metainfo.xml" @ONLY)
  install(FILES "${_data_out}/${GLIMSOR_APP_ID}.metainfo.xml" DESTINATION "${CMAKE_INSTALL_DATADIR}/metainfo")
  install(FILES "${_data_src}/${GLIMSOR_APP_ID}.desktop" DESTINATION "${CMAKE_INSTALL_DATADIR}/applications")

  add_custom_target(glimsor_data ALL DEPENDS ${_data_files})
endif()

# --- the .deb -----------------------------------------------------------------
# `cmake --build <tree> --target package` builds everything and writes
# glimsor_<version>_<arch>.deb into the tree.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME glimsor)
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_PACKAGE_CONTACT "Glimsor developers <glimsor@example.org>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "image compressor for JPEG, PNG and GIF (Chinese interface)")
set(CPACK_PACKAGE_DESCRIPTION
  "Glimsor recompresses JPEG, PNG and GIF images in place, or converts them to\n"
  "WebP. It opens a window (Chinese interface) onto which files and folders can be\n"
  "dropped, or compresses the paths given on its command line.")
string(JOIN "" CPACK_PACKAGE_DESCRIPTION ${CPACK_PACKAGE_DESCRIPTION})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION graphics)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)

# Depends: what dpkg-shlibdeps finds for every binary the program runs, and
# not only the executable: the window module and the tools are stored
# inside it as data, where CPack's own shlibdeps pass cannot see them. The
# dependencies are worked out when the package is made (see
# DebDepends.cmake), from the files that went into this build.
# The font is the one thing no binary tells: the page's Chinese text needs it.
set(CPACK_GLIMSOR_EXTRA_DEPENDS "fonts-noto-cjk")
set(_binaries "$<TARGET_FILE:glimsor>")
if(TARGET glimsor_desktop_module)
  list(APPEND _binaries "$<TARGET_FILE:glimsor_desktop_module>")
endif()
list(APPEND _binaries ${GLIMSOR_TOOL_FILES})
list(JOIN _binaries "\n" _binaries)
set(CPACK_GLIMSOR_BINARIES_LIST "${CMAKE_BINARY_DIR}/deb-binaries.txt")
file(GENERATE OUTPUT "${CPACK_GLIMSOR_BINARIES_LIST}" CONTENT "${_binaries}\n")
set(CPACK_PROJECT_CONFIG_FILE "${PROJECT_SOURCE_DIR}/cmake/DebDepends.cmake")

include(CPack)
