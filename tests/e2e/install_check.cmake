# Installs the build into a scratch prefix and checks that everything a Linux
# desktop needs is where it looks for it.
#   cmake -DBUILD_DIR=... -DPREFIX=... -P install_check.cmake
file(REMOVE_RECURSE ${PREFIX})
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${PREFIX}
                RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "cmake --install failed:\n${output}")
endif()
set(icon_sizes 16 24 32 48 64 128 256)
set(expected
  bin/varnixcfg
  bin/varnix-emulator
  share/applications/io.github.varnixcfg.varnixcfg.desktop
  share/metainfo/io.github.varnixcfg.varnixcfg.metainfo.xml
  share/man/man1/varnixcfg.1.gz
  share/man/man1/varnix-emulator.1.gz
  share/bash-completion/completions/varnixcfg
  share/icons/hicolor/scalable/apps/varnixcfg.svg
  share/doc/varnixcfg/README.md
  share/doc/varnixcfg/copyright
  share/varnixcfg/examples/mame-players-1-and-2.toml)
foreach(size ${icon_sizes})
  list(APPEND expected share/icons/hicolor/${size}x${size}/apps/varnixcfg.png)
endforeach()
foreach(f ${expected})
  if(NOT EXISTS ${PREFIX}/${f})
    message(FATAL_ERROR "not installed: ${f}\n${output}")
  endif()
endforeach()
foreach(program varnixcfg varnix-emulator)
  file(GET_RUNTIME_DEPENDENCIES EXECUTABLES ${PREFIX}/bin/${program} RESOLVED_DEPENDENCIES_VAR deps
       UNRESOLVED_DEPENDENCIES_VAR missing)
  if(missing)
    message(FATAL_ERROR "${program} needs libraries that are not found: ${missing}")
  endif()
endforeach()
# The desktop entry starts the installed program by name and names its icon.
file(READ ${PREFIX}/share/applications/io.github.varnixcfg.varnixcfg.desktop entry)
foreach(line "[Desktop Entry]" "Type=Application" "Exec=varnixcfg" "Icon=varnixcfg")
  string(FIND "${entry}" "${line}" at)
  if(at LESS 0)
    message(FATAL_ERROR "the desktop entry lacks '${line}'")
  endif()
endforeach()
# Each icon is a PNG of its size.
foreach(size ${icon_sizes})
  file(READ ${PREFIX}/share/icons/hicolor/${size}x${size}/apps/varnixcfg.png head LIMIT 24 HEX)
  string(SUBSTRING "${head}" 0 16 magic)
  string(SUBSTRING "${head}" 32 16 dims)
  math(EXPR hex_size "${size}" OUTPUT_FORMAT HEXADECIMAL)
  string(REPLACE "0x" "" hex_size "${hex_size}")
  string(LENGTH "${hex_size}" n)
  while(n LESS 8)
    set(hex_size "0${hex_size}")
    math(EXPR n "${n} + 1")
  endwhile()
  string(TOLOWER "${hex_size}${hex_size}" want)
  if(NOT magic STREQUAL "89504e470d0a1a0a" OR NOT dims STREQUAL want)
    message(FATAL_ERROR "the ${size}x${size} icon is not a PNG of that size (${head})")
  endif()
endforeach()
# The installed program finds the example setups installed with it.
execute_process(COMMAND ${PREFIX}/bin/varnixcfg examples RESULT_VARIABLE result OUTPUT_VARIABLE listed
                ERROR_VARIABLE listed)
string(FIND "${listed}" "${PREFIX}/share/varnixcfg/examples/mame-players-1-and-2.toml" at)
if(NOT result EQUAL 0 OR at LESS 0)
  message(FATAL_ERROR "the installed varnixcfg does not list the installed examples:\n${listed}")
endif()
file(REMOVE_RECURSE ${PREFIX})
message(STATUS "installed layout is complete")
