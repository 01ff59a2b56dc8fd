# CMake toolchain file for programs of this system: pass it as
#   cmake -DCMAKE_TOOLCHAIN_FILE=.../sdk/d7e.cmake -S project -B build
# and every add_executable() of the project becomes an i386 program for the
# program store, compiled and linked by the SDK's wrappers (with the SDK's
# C library, libm and allocator; add target_link_libraries(NAME testreport)
# for the report library). Copy the programs into a store directory and
# run them with the machine's --store option.
set(CMAKE_SYSTEM_NAME Generic)
set(CMAKE_SYSTEM_PROCESSOR i386)

get_filename_component(D7E_SDK "${CMAKE_CURRENT_LIST_DIR}" ABSOLUTE)
set(CMAKE_C_COMPILER "${D7E_SDK}/bin/d7e-cc")
set(CMAKE_CXX_COMPILER "${D7E_SDK}/bin/d7e-c++")
set(CMAKE_ASM_COMPILER "${D7E_SDK}/bin/d7e-cc")

# The SDK is the whole world of these programs: libraries and headers are
# looked for in it, programs (the compiler's helpers) on the host.
set(CMAKE_FIND_ROOT_PATH "${D7E_SDK}")
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
