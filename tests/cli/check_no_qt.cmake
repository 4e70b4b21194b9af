# Fails when PROGRAM depends on a Qt library, directly or through another
# library, or cannot start without a display.
execute_process(COMMAND readelf -d ${PROGRAM} OUTPUT_VARIABLE direct RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "readelf failed on ${PROGRAM}")
endif()
if(direct MATCHES "libQt|libqt")
  message(FATAL_ERROR "${PROGRAM} needs Qt directly:\n${direct}")
endif()
execute_process(COMMAND ldd ${PROGRAM} OUTPUT_VARIABLE all RESULT_VARIABLE rc)
if(NOT rc EQUAL 0 OR all MATCHES "libQt")
  message(FATAL_ERROR "${PROGRAM} needs Qt (ldd):\n${all}")
endif()
execute_process(
  COMMAND env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM ${PROGRAM} --help
  OUTPUT_VARIABLE help RESULT_VARIABLE rc)
if(NOT rc EQUAL 0 OR NOT help MATCHES "Usage: kt7301")
  message(FATAL_ERROR "${PROGRAM} --help without a display gave ${rc}:\n${help}")
endif()
