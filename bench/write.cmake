add_executable(write_bench ${CMAKE_CURRENT_LIST_DIR}/write_bench.cpp)
target_link_libraries(write_bench PRIVATE kt_app benchmark::benchmark)
add_dependencies(bench write_bench)

# Start-up time and peak memory in demo mode next to a bare Qt window:
#   build/default/bench/startup_compare build/default/bench/startup_probe
add_executable(startup_probe ${CMAKE_CURRENT_LIST_DIR}/startup_probe.cpp)
target_link_libraries(startup_probe PRIVATE kt_app)
add_executable(startup_compare ${CMAKE_CURRENT_LIST_DIR}/startup_compare.cpp)
add_dependencies(bench startup_probe startup_compare)
