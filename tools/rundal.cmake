add_executable(rundal ${CMAKE_CURRENT_LIST_DIR}/rundal.cpp)
target_link_libraries(rundal PRIVATE vemo_host)
