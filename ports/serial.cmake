# Serial line: the forming rule and port names are plain logic (core); the
# receive thread and the POSIX terminal device live with the hardware.
target_sources(kt_core PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/cluster_former.cpp
  ${CMAKE_CURRENT_LIST_DIR}/serial_port_name.cpp
)
target_sources(kt_hardware PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/threaded_serial_line.cpp
)
# One file per operating system; Linux first.
if(CMAKE_SYSTEM_NAME STREQUAL "Linux")
  target_sources(kt_hardware PRIVATE
    ${CMAKE_CURRENT_LIST_DIR}/termios_settings.cpp
    ${CMAKE_CURRENT_LIST_DIR}/posix_serial_device.cpp
  )
endif()
