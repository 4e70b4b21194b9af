# kt7301: program overhead against its designed waits, start-up and peak memory
# next to the window's program:
#   build/default/bench/cli_bench build/default/cli/kt7301 build/default/app/kt7301-demo
add_executable(cli_bench ${CMAKE_CURRENT_LIST_DIR}/cli_bench.cpp)
target_link_libraries(cli_bench PRIVATE nlohmann_json::nlohmann_json)
add_dependencies(cli_bench kt7301 kt7301-demo)
add_dependencies(bench cli_bench)
