# Parallel-port backend tests.
kt_add_test(ppdev_port_access_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/ppdev_port_access_test.cpp
  LIBS kt_hardware
  LABELS ports)
