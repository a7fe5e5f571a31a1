# Installing and packaging: `cmake --install` puts the program, the emulator,
# the desktop entry and the icons where a Linux desktop finds them, and
# `cpack -G DEB` makes a Debian package of the same files.

set(VARNIX_DATA_DIR ${CMAKE_CURRENT_SOURCE_DIR}/data)

foreach(program varnixcfg varnix-emulator)
  if(TARGET ${program})
    install(TARGETS ${program} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT Runtime)
  else()
    message(STATUS "Install: ${program} is not built and will not be installed")
  endif()
endforeach()

if(UNIX AND NOT APPLE)
  install(FILES ${VARNIX_DATA_DIR}/varnixcfg.desktop
          DESTINATION ${CMAKE_INSTALL_DATADIR}/applications COMPONENT Runtime)
  foreach(size 16 24 32 48)
    install(FILES ${VARNIX_DATA_DIR}/icons/hicolor/${size}x${size}/apps/varnixcfg.png
            DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps COMPONENT Runtime)
  endforeach()
  install(FILES ${VARNIX_DATA_DIR}/icons/hicolor/scalable/apps/varnixcfg.svg
          DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps COMPONENT Runtime)
  install(FILES ${CMAKE_CURRENT_SOURCE_DIR}/README.md
          DESTINATION ${CMAKE_INSTALL_DOCDIR} COMPONENT Runtime)
endif()

set(CPACK_PACKAGE_NAME varnixcfg)
set(CPACK_PACKAGE_VENDOR "VARNIX")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PROJECT_DESCRIPTION}")
string(CONCAT CPACK_PACKAGE_DESCRIPTION
    "Reads, writes and verifies the key settings of the VARNIX two-port joystick adapter\n"
    "through the keyboard lock keys, with no driver. Comes with varnix-emulator, which\n"
    "plays the adapter on the X display so the tool can be tried without one.")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "VARNIX maintainers <maintainers@varnix.invalid>")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_SOURCE_IGNORE_FILES "/\\\\.git/" "/build[^/]*/")

# Debian: the library dependencies are found by dpkg-shlibdeps from the
# binaries themselves (Qt, Xlib, XTest), so they always match the build.
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "https://varnix.invalid/")

include(CPack)
