# Database benchmarks: they start a throwaway PostgreSQL server of their own
# (scripts/pg-test-server.sh), so they need the test support library.
if(TARGET kt_pg_test_support)
  add_executable(database_bench ${CMAKE_CURRENT_LIST_DIR}/database_bench.cpp)
  target_link_libraries(database_bench PRIVATE kt_database kt_pg_test_support benchmark::benchmark)
  add_dependencies(bench database_bench)
endif()
