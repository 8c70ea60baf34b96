# The archiver: its parts in a library, so that tests run it in a process
# of their own with the host's system calls counted.
add_library(vemo_vek STATIC ${CMAKE_CURRENT_SOURCE_DIR}/vek_run.cpp ${CMAKE_CURRENT_SOURCE_DIR}/vek_options.cpp
            ${CMAKE_CURRENT_SOURCE_DIR}/vek_inputs.cpp ${CMAKE_CURRENT_SOURCE_DIR}/vek_output.cpp
            ${CMAKE_CURRENT_SOURCE_DIR}/progress.cpp)
target_link_libraries(vemo_vek PUBLIC vemo_pack vemo_extract vemo_sfx_core vemo_host)
add_executable(vek ${CMAKE_CURRENT_SOURCE_DIR}/vek.cpp)
target_link_libraries(vek PRIVATE vemo_vek)
