# The CPU emulator, as the target d7e::unicorn: Unicorn 2.1.1 built by
# ./d7e from Debian's source with the project's patch (unicorn-budget.patch
# beside this file, which counts instructions inside the emulator), x86
# only, as a static library installed into D7E_UNICORN_ROOT. The system's
# package lacks the patch, so it is not used.
set(D7E_UNICORN_ROOT "" CACHE PATH "folder where ./d7e installed the patched Unicorn (include/, lib/)")
set(d7e_unicorn_hint "the machine needs Unicorn with the project's patch: build with ./d7e, \
which builds it into the build folder (or set D7E_UNICORN_ROOT to where it is installed)")

if(NOT D7E_UNICORN_ROOT)
  message(FATAL_ERROR "${d7e_unicorn_hint}")
endif()
find_path(d7e_unicorn_include unicorn/unicorn.h PATHS ${D7E_UNICORN_ROOT}/include
  NO_DEFAULT_PATH NO_CACHE)
find_library(d7e_unicorn_library NAMES libunicorn.a PATHS ${D7E_UNICORN_ROOT}/lib
  NO_DEFAULT_PATH NO_CACHE)
if(NOT d7e_unicorn_include OR NOT d7e_unicorn_library)
  message(FATAL_ERROR "no Unicorn in ${D7E_UNICORN_ROOT}: ${d7e_unicorn_hint}")
endif()
file(STRINGS ${d7e_unicorn_include}/unicorn/unicorn.h d7e_unicorn_budget REGEX "uc_ctl_count_budget")
if(NOT d7e_unicorn_budget)
  message(FATAL_ERROR "the Unicorn in ${D7E_UNICORN_ROOT} lacks the project's patch: ${d7e_unicorn_hint}")
endif()

find_package(Threads REQUIRED)
add_library(d7e_unicorn INTERFACE)
add_library(d7e::unicorn ALIAS d7e_unicorn)
target_include_directories(d7e_unicorn SYSTEM BEFORE INTERFACE ${d7e_unicorn_include})
# -lm, not m: a target of that name may be the SDK's own (i386) libm.
target_link_libraries(d7e_unicorn INTERFACE ${d7e_unicorn_library} Threads::Threads -lm)
message(STATUS "Unicorn (patched) from ${D7E_UNICORN_ROOT}")
