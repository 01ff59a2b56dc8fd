# sdk.ld, the SDK's linker script: the store's layout (program.ld) with the
# constructor lists kept rather than discarded. Made from program.ld so the
# two layouts cannot drift apart; a program.ld that no longer has the
# pieces replaced here stops the configuration.
set(store_script ${CMAKE_SOURCE_DIR}/runtime/program.ld)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
  ${store_script} ${CMAKE_CURRENT_SOURCE_DIR}/constructor-lists.ld)
file(READ ${store_script} layout)
file(READ ${CMAKE_CURRENT_SOURCE_DIR}/constructor-lists.ld lists)
set(discarded "*(.init_array*) *(.fini_array*)\n        ")
set(zeroed "    .bss : {")
foreach(piece discarded zeroed)
  string(FIND "${layout}" "${${piece}}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "program.ld has changed: sdk_linker_script.cmake cannot find '${${piece}}' in it")
  endif()
endforeach()
string(REPLACE "${discarded}" "" layout "${layout}")
string(REPLACE "${zeroed}" "${lists}${zeroed}" layout "${layout}")
file(CONFIGURE OUTPUT ${D7E_SDK_DIR}/lib/sdk.ld CONTENT
  "/* The SDK's linker script: program.ld with the constructor lists kept (made by sdk_linker_script.cmake). */\n${layout}"
  @ONLY)
