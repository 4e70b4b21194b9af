# Bus trace (VCD) sources.
target_sources(kt_hardware PRIVATE ${CMAKE_CURRENT_LIST_DIR}/vcd_trace.cpp)
