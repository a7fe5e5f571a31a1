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

# The desktop entry and the icons belong to the window program. The icons
# are drawn by the window's own icon code at build time, one PNG per size.
if(UNIX AND NOT APPLE AND TARGET varnixcfg AND TARGET varnix_qt_window)
  add_executable(varnix_export_icons ${VARNIX_DATA_DIR}/export_icons.cpp)
  target_link_libraries(varnix_export_icons PRIVATE varnix_qt_window)
  set(VARNIX_ICON_DIR ${CMAKE_CURRENT_BINARY_DIR}/icons)
  set(VARNIX_ICON_FILES)
  foreach(size 16 24 32 48)
    list(APPEND VARNIX_ICON_FILES ${VARNIX_ICON_DIR}/hicolor/${size}x${size}/apps/varnixcfg.png)
  endforeach()
  add_custom_command(OUTPUT ${VARNIX_ICON_FILES}
                     COMMAND varnix_export_icons ${VARNIX_ICON_DIR}
                     DEPENDS varnix_export_icons
                     COMMENT "Drawing the program's icons")
  add_custom_target(varnix_icons ALL DEPENDS ${VARNIX_ICON_FILES})

  install(FILES ${VARNIX_DATA_DIR}/varnixcfg.desktop
          DESTINATION ${CMAKE_INSTALL_DATADIR}/applications COMPONENT Runtime)
  foreach(size 16 24 32 48)
    install(FILES ${VARNIX_ICON_DIR}/hicolor/${size}x${size}/apps/varnixcfg.png
            DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps COMPONENT Runtime)
  endforeach()
endif()
if(UNIX AND NOT APPLE)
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
# The set-up step (varnixcfg --setup) writes a udev rule for the adapter's
# device and reloads udev with udevadm; the window runs natively on a Wayland
# desktop with Qt's Wayland platform. A purge removes the rule the set-up wrote.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "udev, qt6-wayland")
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${VARNIX_DATA_DIR}/debian/postrm)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)

include(CPack)
