# The CPU emulator: Unicorn 2.1 or newer, as the target d7e::unicorn.
# D7E_UNICORN_ROOT names a folder with Debian's packages unpacked into it
# (./d7e fetches them there when the system's own package is too old);
# empty means the system's package, found through pkg-config. Older
# versions are refused: 2.0 takes a slow path on every guest store.
set(D7E_UNICORN_ROOT "" CACHE PATH "folder with Unicorn >= 2.1 unpacked (usr/include, usr/lib/...)")
set(d7e_unicorn_min 2.1)
set(d7e_unicorn_hint "the machine needs Unicorn ${d7e_unicorn_min} or newer: install libunicorn-dev \
${d7e_unicorn_min} (Debian 13 has it), or let ./d7e fetch it into the build folder")

add_library(d7e_unicorn INTERFACE)
add_library(d7e::unicorn ALIAS d7e_unicorn)
if(D7E_UNICORN_ROOT)
  find_path(d7e_unicorn_include unicorn/unicorn.h PATHS ${D7E_UNICORN_ROOT}/usr/include
    NO_DEFAULT_PATH NO_CACHE)
  find_library(d7e_unicorn_library unicorn PATHS ${D7E_UNICORN_ROOT}/usr/lib/x86_64-linux-gnu
    ${D7E_UNICORN_ROOT}/usr/lib NO_DEFAULT_PATH NO_CACHE)
  if(NOT d7e_unicorn_include OR NOT d7e_unicorn_library)
    message(FATAL_ERROR "no Unicorn in ${D7E_UNICORN_ROOT}: ${d7e_unicorn_hint}")
  endif()
  # A full path outside the system's folders: CMake puts its folder in the
  # executables' run path, so they find the library without installing it.
  target_include_directories(d7e_unicorn SYSTEM BEFORE INTERFACE ${d7e_unicorn_include})
  target_link_libraries(d7e_unicorn INTERFACE ${d7e_unicorn_library})
else()
  pkg_check_modules(UNICORN IMPORTED_TARGET unicorn>=${d7e_unicorn_min})
  if(NOT UNICORN_FOUND)
    message(FATAL_ERROR "${d7e_unicorn_hint}")
  endif()
  target_link_libraries(d7e_unicorn INTERFACE PkgConfig::UNICORN)
  set(d7e_unicorn_include ${UNICORN_INCLUDEDIR})
endif()

# The header decides, whatever the package metadata says.
file(STRINGS ${d7e_unicorn_include}/unicorn/unicorn.h d7e_unicorn_api
  REGEX "^#define UC_API_(MAJOR|MINOR) ")
string(REGEX REPLACE ".*MAJOR ([0-9]+).*MINOR ([0-9]+).*" "\\1.\\2" d7e_unicorn_found "${d7e_unicorn_api}")
if(d7e_unicorn_found VERSION_LESS d7e_unicorn_min)
  message(FATAL_ERROR "Unicorn ${d7e_unicorn_found} found: ${d7e_unicorn_hint}")
endif()
message(STATUS "Unicorn ${d7e_unicorn_found} from ${d7e_unicorn_include}")
