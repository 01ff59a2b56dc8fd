# The i386 target toolchain: flags, the linker script, and two helpers,
# d7e_target_library() and d7e_program(), that every target directory uses.
#
#   d7e_target_library(NAME SOURCES... [INCLUDE dir])
#       a static library installed into the SDK (sdk/lib/lib<NAME>.a)
#   d7e_program(NAME SOURCES... [LIBS lib...] [LINKER_SCRIPT file] [STORE dir])
#       an executable laid into the program store (store/<NAME>), linked
#       against the runtime after LIBS

execute_process(
  COMMAND ${CMAKE_CXX_COMPILER} -m32 -print-file-name=include
  OUTPUT_VARIABLE D7E_COMPILER_INCLUDE OUTPUT_STRIP_TRAILING_WHITESPACE)

set(D7E_LINKER_SCRIPT ${CMAKE_SOURCE_DIR}/runtime/program.ld)
set(D7E_INTERFACE_DIR ${CMAKE_SOURCE_DIR}/interface)

set(D7E_TARGET_COMPILE_FLAGS
  -m32 -march=i386 -ffreestanding -fno-pic -fno-pie -nostdinc
  -isystem ${D7E_COMPILER_INCLUDE}
  -fno-stack-protector -fno-asynchronous-unwind-tables -fno-unwind-tables
  -fno-tree-loop-distribute-patterns -fno-omit-frame-pointer -g
  $<$<COMPILE_LANGUAGE:CXX>:-fno-exceptions -fno-rtti -fno-threadsafe-statics -fno-use-cxa-atexit>
  -Wall -Wextra -Wno-unused-parameter)
set(D7E_TARGET_LINK_FLAGS
  -m32 -nostdlib -static -no-pie -Wl,--build-id=none -Wl,-z,noexecstack
  -Wl,-z,max-page-size=4096)

# Every piece of target code compiles with these flags and sees the shared
# kernel interface and the runtime's headers. Debug information and frame
# pointers whatever the build type, so crash reports of store programs name
# functions and lines and a debugger can walk their stacks.
add_library(d7e_target_flags INTERFACE)
target_compile_options(d7e_target_flags INTERFACE ${D7E_TARGET_COMPILE_FLAGS})
target_include_directories(d7e_target_flags INTERFACE
  ${D7E_INTERFACE_DIR} ${CMAKE_SOURCE_DIR}/runtime/include)

function(d7e_target_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;INCLUDE" ${ARGN})
  add_library(${name} STATIC ${ARG_SOURCES} ${ARG_UNPARSED_ARGUMENTS})
  target_link_libraries(${name} PUBLIC d7e_target_flags)
  if(ARG_INCLUDE)
    target_include_directories(${name} PUBLIC ${ARG_INCLUDE})
    file(GLOB headers ${ARG_INCLUDE}/*.h)
    foreach(header ${headers})
      get_filename_component(base ${header} NAME)
      configure_file(${header} ${D7E_SDK_DIR}/include/${base} COPYONLY)
    endforeach()
  endif()
  set_target_properties(${name} PROPERTIES
    ARCHIVE_OUTPUT_DIRECTORY ${D7E_SDK_DIR}/lib)
endfunction()

function(d7e_program name)
  cmake_parse_arguments(ARG "" "LINKER_SCRIPT;STORE" "SOURCES;LIBS" ${ARGN})
  if(NOT ARG_LINKER_SCRIPT)
    set(ARG_LINKER_SCRIPT ${D7E_LINKER_SCRIPT})
  endif()
  if(NOT ARG_STORE)
    set(ARG_STORE ${D7E_STORE_DIR})
  endif()
  set(target ${name})
  if(TARGET ${name} OR NOT ARG_STORE STREQUAL D7E_STORE_DIR)
    # Programs of test stores may share a name with a real program.
    string(MD5 tag ${ARG_STORE})
    string(SUBSTRING ${tag} 0 6 tag)
    set(target ${name}_${tag})
  endif()
  add_executable(${target} ${ARG_SOURCES} ${ARG_UNPARSED_ARGUMENTS})
  target_link_libraries(${target} PRIVATE ${ARG_LIBS} runtime gcc)
  target_link_options(${target} PRIVATE ${D7E_TARGET_LINK_FLAGS}
    -Wl,-T,${ARG_LINKER_SCRIPT})
  set_target_properties(${target} PROPERTIES
    OUTPUT_NAME ${name}
    RUNTIME_OUTPUT_DIRECTORY ${ARG_STORE}
    LINK_DEPENDS ${ARG_LINKER_SCRIPT})
  set_property(GLOBAL APPEND PROPERTY D7E_PROGRAM_TARGETS ${target})
  if(ARG_STORE STREQUAL D7E_STORE_DIR)
    set_property(GLOBAL APPEND PROPERTY D7E_STORE_TARGETS ${target})
  endif()
  set(D7E_LAST_PROGRAM_TARGET ${target} PARENT_SCOPE)
endfunction()
