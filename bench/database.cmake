# Database benchmarks: they start a throwaway PostgreSQL server of their own
# (scripts/pg-test-server.sh), so they need the test support library.
if(TARGET kt_pg_test_support)
  add_executable(database_bench ${CMAKE_CURRENT_LIST_DIR}/database_bench.cpp)
  target_link_libraries(database_bench PRIVATE kt_database kt_pg_test_support benchmark::benchmark)
  add_dependencies(bench database_bench)
endif()

# Boards per minute of one station and of three at once, with the database:
#   build/default/bench/line_throughput build/default/cli/kt7301 [BOARDS] [SETTLE_MS]
if(TARGET kt_pg_test_support)
  add_executable(line_throughput ${CMAKE_CURRENT_LIST_DIR}/line_throughput.cpp)
  target_link_libraries(line_throughput PRIVATE kt_database kt_pg_test_support)
  add_dependencies(line_throughput kt7301)
  add_dependencies(bench line_throughput)
endif()
