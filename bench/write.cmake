add_executable(write_bench ${CMAKE_CURRENT_LIST_DIR}/write_bench.cpp)
target_link_libraries(write_bench PRIVATE kt_app benchmark::benchmark)
add_dependencies(bench write_bench)
