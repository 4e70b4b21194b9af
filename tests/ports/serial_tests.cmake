# Serial line tests. All Qt-free, labelled `serial`; they also run under
# ThreadSanitizer.
add_library(kt_serial_test_support STATIC ${CMAKE_CURRENT_LIST_DIR}/serial_test_support.cpp)
target_link_libraries(kt_serial_test_support PUBLIC kt_core Threads::Threads)

kt_add_test(cluster_former_test
  SOURCES cluster_former_test.cpp serial_port_name_test.cpp
  LIBS kt_core kt_serial_test_support
  LABELS serial)
kt_add_test(serial_line_test
  SOURCES threaded_serial_line_test.cpp serial_termios_test.cpp
  LIBS kt_hardware kt_serial_test_support
  LABELS serial)
kt_add_test(serial_pty_test
  SOURCES serial_pty_test.cpp
  LIBS kt_hardware kt_serial_test_support
  LABELS serial)
