# The FTDI USB bit-bang backend: the port access over a small seam, the seam's
# libftdi1 implementation, and its recording stand-in for tests and benchmarks.
find_package(PkgConfig REQUIRED)
pkg_check_modules(LIBFTDI1 REQUIRED IMPORTED_TARGET libftdi1)
target_sources(kt_hardware PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/ftdi_port_access.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ftdi_messages.cpp
  ${CMAKE_CURRENT_LIST_DIR}/recording_ftdi_device.cpp
  ${CMAKE_CURRENT_LIST_DIR}/libftdi_device.cpp
)
target_link_libraries(kt_hardware PRIVATE PkgConfig::LIBFTDI1)
