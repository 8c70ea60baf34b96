add_executable(vek ${CMAKE_CURRENT_SOURCE_DIR}/vek.cpp ${CMAKE_CURRENT_SOURCE_DIR}/progress.cpp)
target_link_libraries(vek PRIVATE vemo_pack vemo_extract vemo_sfx_core vemo_host)
