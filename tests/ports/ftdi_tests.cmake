# FTDI bit-bang backend: the byte stream and the messages through the
# recording seam, and the real libftdi on a machine without an FTDI chip.
kt_add_test(ftdi_port_access_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/ftdi_port_access_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/ftdi_messages_test.cpp
  LIBS kt_hardware
  LABELS ports)
kt_add_test(libftdi_device_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/libftdi_device_test.cpp
  LIBS kt_hardware
  LABELS ports)
