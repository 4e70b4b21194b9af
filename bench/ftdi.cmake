# FTDI backend: one Write through the recording seam.
add_executable(ftdi_write_bench ${CMAKE_CURRENT_LIST_DIR}/ftdi_write_bench.cpp)
target_link_libraries(ftdi_write_bench PRIVATE kt_hardware benchmark::benchmark)
add_dependencies(bench ftdi_write_bench)
