# Serial line: receive-thread CPU time and hand-over latency on a pty, in real
# time (about 45 s). A timing program rather than Google Benchmark: each figure
# is one long real-time measurement, not a repeated micro-operation.
add_executable(serial_receive_bench
  ${CMAKE_CURRENT_LIST_DIR}/serial_receive_bench.cpp
  ${PROJECT_SOURCE_DIR}/tests/ports/serial_test_support.cpp)
target_include_directories(serial_receive_bench PRIVATE ${PROJECT_SOURCE_DIR}/tests/ports)
target_link_libraries(serial_receive_bench PRIVATE kt_hardware)
add_dependencies(bench serial_receive_bench)
