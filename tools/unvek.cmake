# The plain extractor: the driver of the stubs, taking the archive from its
# first name instead of its own file.
add_executable(unvek ${CMAKE_CURRENT_SOURCE_DIR}/unvek.cpp ${CMAKE_CURRENT_SOURCE_DIR}/progress.cpp)
target_link_libraries(unvek PRIVATE vemo_driver vemo_extract)
