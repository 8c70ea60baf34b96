# vek2exe: the converter, with both stubs built in so that a copy of it works
# on its own.  Run with -P, this file writes the source that holds the stubs.
if(CMAKE_SCRIPT_MODE_FILE)
  file(WRITE "${SOURCE}.part" "// Generated from the built stubs; do not edit.\n#include <cstddef>\n")
  foreach(stub plain fixpack)
    string(TOUPPER ${stub} variable)
    file(READ "${${variable}}" hex HEX)
    string(LENGTH "${hex}" digits)
    math(EXPR size "${digits} / 2")
    string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
    string(REPEAT "0x..," 24 line)
    string(REGEX REPLACE "(${line})" "\\1\n" bytes "${bytes}")
    file(APPEND "${SOURCE}.part"
         "extern const unsigned char vek2exe_${stub}_stub[] = {\n${bytes}};\n"
         "extern const size_t vek2exe_${stub}_stub_size = ${size};\n")
  endforeach()
  file(RENAME "${SOURCE}.part" "${SOURCE}")
  return()
endif()

set(vek2exe_stubs ${CMAKE_CURRENT_BINARY_DIR}/vek2exe_stubs.cpp)
add_custom_command(
  OUTPUT ${vek2exe_stubs}
  COMMAND ${CMAKE_COMMAND} -DPLAIN=$<TARGET_FILE:sfx-plain> -DFIXPACK=$<TARGET_FILE:sfx-fixpack>
          -DSOURCE=${vek2exe_stubs} -P ${CMAKE_CURRENT_SOURCE_DIR}/vek2exe.cmake
  DEPENDS sfx-plain sfx-fixpack ${CMAKE_CURRENT_SOURCE_DIR}/vek2exe.cmake
  COMMENT "Embedding the stubs in vek2exe"
  VERBATIM)
add_executable(vek2exe ${CMAKE_CURRENT_SOURCE_DIR}/vek2exe.cpp ${vek2exe_stubs})
add_dependencies(vek2exe sfx-plain sfx-fixpack)
target_link_libraries(vek2exe PRIVATE vemo_service vemo_extract vemo_sfx_core vemo_host)
