# Run with -P after a stub is linked: FILE is the stub, LIMIT its largest
# size in bytes (the payload offset its ELF header implies).
file(SIZE "${FILE}" size)
get_filename_component(name "${FILE}" NAME)
math(EXPR room "${LIMIT} - ${size}")
if(size GREATER LIMIT)
  math(EXPR over "${size} - ${LIMIT}")
  message(FATAL_ERROR "${name} is ${size} bytes, ${over} bytes over the limit of ${LIMIT} bytes "
                      "that its header's payload offset allows; the stub must shrink (or the "
                      "compiler's output grew)")
endif()
message(STATUS "${name}: ${size} bytes, limit ${LIMIT} bytes (${room} bytes of room)")
