# Parallel-port backends: ppdev is the one for real hardware on Linux.
target_sources(kt_hardware PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/ppdev_port_access.cpp
)
