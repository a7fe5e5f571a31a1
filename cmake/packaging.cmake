# Installing and packaging. On Linux, `cmake --install` puts the program, the
# emulator, their manual pages, the example setups, the bash completion, the desktop entry, the
# AppStream metadata, the icons and the documentation where a Linux desktop
# finds them, and `cpack -G DEB` makes a Debian package of the same files.
# In the Windows build, `cpack -G ZIP` makes the release archive: the two
# programs at its top level, README, LICENSE and the example setups beside
# them.

set(VARNIX_DATA_DIR ${CMAKE_CURRENT_SOURCE_DIR}/data)
# The desktop entry's name and the AppStream component's id.
set(VARNIX_APP_ID io.github.varnixcfg.varnixcfg)

if(WIN32)
  set(VARNIX_PROGRAM_DIR .)
else()
  set(VARNIX_PROGRAM_DIR ${CMAKE_INSTALL_BINDIR})
endif()
foreach(program varnixcfg varnix-emulator)
  if(TARGET ${program})
    install(TARGETS ${program} RUNTIME DESTINATION ${VARNIX_PROGRAM_DIR} COMPONENT Runtime)
    # Stripped (cmake --install --strip, cpack), a Linux program also loses
    # the compilers' notes, as a distribution's own stripping removes them.
    if(UNIX AND CMAKE_STRIP)
      install(CODE "if(CMAKE_INSTALL_DO_STRIP)
  execute_process(COMMAND \"${CMAKE_STRIP}\" --remove-section=.comment --remove-section=.note
                  \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${VARNIX_PROGRAM_DIR}/${program}\")
endif()" COMPONENT Runtime)
    endif()
  else()
    message(STATUS "Install: ${program} is not built and will not be installed")
  endif()
endforeach()

# The example setups, one configuration file per emulator's documented
# joystick keys. The program finds them in "examples" beside itself (the
# Windows archive, and the build tree, where they are copied beside each
# program that lists them) or in share/varnixcfg/examples (Linux).
file(GLOB VARNIX_EXAMPLES CONFIGURE_DEPENDS ${VARNIX_DATA_DIR}/examples/*.toml)
foreach(program varnixcfg)
  if(TARGET ${program})
    add_custom_target(${program}_examples ALL
                      COMMAND ${CMAKE_COMMAND} -E copy_directory ${VARNIX_DATA_DIR}/examples
                              $<TARGET_FILE_DIR:${program}>/examples
                      DEPENDS ${VARNIX_EXAMPLES}
                      COMMENT "Copying the example setups beside ${program}")
  endif()
endforeach()
if(WIN32)
  install(FILES ${VARNIX_EXAMPLES} DESTINATION examples COMPONENT Runtime)
else()
  install(FILES ${VARNIX_EXAMPLES} DESTINATION ${CMAKE_INSTALL_DATADIR}/varnixcfg/examples COMPONENT Runtime)
endif()

if(UNIX AND NOT APPLE)
  # The manual pages, written for scdoc and turned into roff by the build.
  find_program(VARNIX_SCDOC scdoc)
  if(VARNIX_SCDOC)
    set(VARNIX_MAN_PAGES)
    foreach(page varnixcfg varnix-emulator)
      set(source ${VARNIX_DATA_DIR}/man/${page}.1.scd)
      set(roff ${CMAKE_CURRENT_BINARY_DIR}/man/${page}.1)
      add_custom_command(OUTPUT ${roff} ${roff}.gz
                         COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_CURRENT_BINARY_DIR}/man
                         COMMAND sh -c "\"$0\" < \"$1\" > \"$2.new\" && mv \"$2.new\" \"$2\" && gzip -9nf -c \"$2\" > \"$2.gz\""
                                 ${VARNIX_SCDOC} ${source} ${roff}
                         DEPENDS ${source}
                         COMMENT "Writing the manual page ${page}(1)"
                         VERBATIM)
      list(APPEND VARNIX_MAN_PAGES ${roff}.gz)
    endforeach()
    add_custom_target(varnix_man_pages ALL DEPENDS ${VARNIX_MAN_PAGES})
    install(FILES ${VARNIX_MAN_PAGES} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT Runtime)
  else()
    message(STATUS "Install: the manual pages need scdoc (scripts/debian-packages.txt), which is not installed")
  endif()

  install(FILES ${VARNIX_DATA_DIR}/completion/varnixcfg ${VARNIX_DATA_DIR}/completion/varnix-emulator
          DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions COMPONENT Runtime)

  # The documentation, the licence as Debian states it, and the change log.
  install(FILES ${CMAKE_CURRENT_SOURCE_DIR}/README.md ${VARNIX_DATA_DIR}/debian/copyright
          DESTINATION ${CMAKE_INSTALL_DOCDIR} COMPONENT Runtime)
  file(GLOB VARNIX_DOCS ${CMAKE_CURRENT_SOURCE_DIR}/docs/*.md ${CMAKE_CURRENT_SOURCE_DIR}/docs/*.png)
  install(FILES ${VARNIX_DOCS} DESTINATION ${CMAKE_INSTALL_DOCDIR}/docs COMPONENT Runtime)
  set(VARNIX_CHANGELOG ${CMAKE_CURRENT_BINARY_DIR}/changelog.gz)
  add_custom_command(OUTPUT ${VARNIX_CHANGELOG}
                     COMMAND sh -c "gzip -9nf -c \"$0\" > \"$1\"" ${VARNIX_DATA_DIR}/debian/changelog ${VARNIX_CHANGELOG}
                     DEPENDS ${VARNIX_DATA_DIR}/debian/changelog
                     VERBATIM)
  add_custom_target(varnix_changelog ALL DEPENDS ${VARNIX_CHANGELOG})
  install(FILES ${VARNIX_CHANGELOG} DESTINATION ${CMAKE_INSTALL_DOCDIR} COMPONENT Runtime)
endif()

# The desktop entry, the AppStream metadata and the icons belong to the window
# program. The icons are drawn by the window's own icon code at build time,
# one PNG per size; the scalable one is the same picture in SVG.
if(UNIX AND NOT APPLE AND TARGET varnixcfg AND TARGET varnix_qt_window)
  set(VARNIX_ICON_SIZES 16 24 32 48 64 128 256)
  add_executable(varnix_export_icons ${VARNIX_DATA_DIR}/export_icons.cpp)
  target_link_libraries(varnix_export_icons PRIVATE varnix_qt_window)
  set(VARNIX_ICON_DIR ${CMAKE_CURRENT_BINARY_DIR}/icons)
  set(VARNIX_ICON_FILES)
  foreach(size ${VARNIX_ICON_SIZES})
    list(APPEND VARNIX_ICON_FILES ${VARNIX_ICON_DIR}/hicolor/${size}x${size}/apps/varnixcfg.png)
  endforeach()
  add_custom_command(OUTPUT ${VARNIX_ICON_FILES}
                     COMMAND varnix_export_icons ${VARNIX_ICON_DIR} ${VARNIX_ICON_SIZES}
                     DEPENDS varnix_export_icons
                     COMMENT "Drawing the program's icons")
  add_custom_target(varnix_icons ALL DEPENDS ${VARNIX_ICON_FILES})

  install(FILES ${VARNIX_DATA_DIR}/${VARNIX_APP_ID}.desktop
          DESTINATION ${CMAKE_INSTALL_DATADIR}/applications COMPONENT Runtime)
  install(FILES ${VARNIX_DATA_DIR}/${VARNIX_APP_ID}.metainfo.xml
          DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo COMPONENT Runtime)
  foreach(size ${VARNIX_ICON_SIZES})
    install(FILES ${VARNIX_ICON_DIR}/hicolor/${size}x${size}/apps/varnixcfg.png
            DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps COMPONENT Runtime)
  endforeach()
  install(FILES ${VARNIX_DATA_DIR}/varnixcfg.svg
          DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps COMPONENT Runtime)
endif()

if(WIN32)
  # README.txt first, for Windows users (Notepad opens it); the example
  # setups are installed beside the programs above.
  install(FILES ${VARNIX_DATA_DIR}/windows/README.txt ${CMAKE_CURRENT_SOURCE_DIR}/README.md
          ${CMAKE_CURRENT_SOURCE_DIR}/LICENSE DESTINATION . COMPONENT Runtime)
  file(GLOB VARNIX_DOCS ${CMAKE_CURRENT_SOURCE_DIR}/docs/*.md ${CMAKE_CURRENT_SOURCE_DIR}/docs/*.png)
  install(FILES ${VARNIX_DOCS} DESTINATION docs COMPONENT Runtime)
endif()

set(CPACK_PACKAGE_NAME varnixcfg)
set(CPACK_PACKAGE_VENDOR "The varnixcfg authors")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PROJECT_DESCRIPTION}")
# Debian shows each line as it is: at most 80 characters.
string(CONCAT CPACK_PACKAGE_DESCRIPTION
    "Reads, writes and verifies the key settings of the VARNIX two-port\n"
    "joystick adapter through the keyboard lock keys, with no driver, from\n"
    "its window or from the command line. Comes with varnix-emulator, which\n"
    "plays the adapter, so that the tool can be tried without one.")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "The varnixcfg authors <maintainers@varnix.invalid>")
set(CPACK_STRIP_FILES ON)
set(CPACK_SOURCE_IGNORE_FILES "/\\\\.git/" "/build[^/]*/")

if(WIN32)
  # The release archive: unpacked anywhere, the programs are at its top.
  set(CPACK_GENERATOR ZIP)
  set(CPACK_PACKAGE_FILE_NAME varnixcfg-${PROJECT_VERSION}-windows-x64)
  set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY OFF)
else()
  set(CPACK_GENERATOR DEB)
  set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
endif()

# Debian: the library dependencies are found by dpkg-shlibdeps from the
# binaries themselves (Qt, Xlib, XTest), so they always match the build.
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "https://github.com/varnixcfg/varnixcfg")
# The set-up step (varnixcfg --setup) writes a udev rule for the adapter's
# device and reloads udev with udevadm; the window runs natively on a Wayland
# desktop with Qt's Wayland platform. A purge removes the rule the set-up wrote.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "udev, qt6-wayland")
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${VARNIX_DATA_DIR}/debian/postrm)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)

include(CPack)
