file(SIZE "${FILE}" size)
if(size GREATER LIMIT)
  message(FATAL_ERROR "${FILE} is ${size} bytes; a stub must stay at or below ${LIMIT} bytes")
endif()
