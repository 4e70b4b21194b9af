# sim benchmarks.
add_executable(sim_trace_bench ${CMAKE_CURRENT_LIST_DIR}/sim_trace.cpp)
target_link_libraries(sim_trace_bench PRIVATE kt_hardware benchmark::benchmark)
add_dependencies(bench sim_trace_bench)
