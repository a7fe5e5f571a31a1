# Header-only libraries from Debian's packages: toml++ (libtomlplusplus-dev)
# reads the configuration file, CLI11 (libcli11-dev) the command line. Both
# come from the build machine. A cross build for Windows takes them from a
# folder of its own that holds only these two, never the whole of the build
# machine's /usr/include, whose C library headers would shadow mingw's.
find_path(VARNIX_TOMLPP_DIR toml++/toml.h PATHS /usr/include NO_CMAKE_FIND_ROOT_PATH REQUIRED)
find_path(VARNIX_CLI11_DIR CLI/CLI.hpp PATHS /usr/include NO_CMAKE_FIND_ROOT_PATH REQUIRED)
add_library(varnix_header_libraries INTERFACE)
if(CMAKE_CROSSCOMPILING)
  set(dir ${CMAKE_BINARY_DIR}/header-libraries)
  file(MAKE_DIRECTORY ${dir})
  file(CREATE_LINK ${VARNIX_TOMLPP_DIR}/toml++ ${dir}/toml++ SYMBOLIC)
  file(CREATE_LINK ${VARNIX_CLI11_DIR}/CLI ${dir}/CLI SYMBOLIC)
  target_include_directories(varnix_header_libraries SYSTEM INTERFACE ${dir})
else()
  target_include_directories(varnix_header_libraries SYSTEM INTERFACE ${VARNIX_TOMLPP_DIR} ${VARNIX_CLI11_DIR})
endif()
