# Decoding one Write's trace with sigrok-cli and the kt7301 decoder, and the
# trace's size: `cmake --build --preset default --target run_sigrok_decode_bench`.
# Needs the tests' trace writer.
if(TARGET kt_trace_writer)
  find_package(Python3 REQUIRED COMPONENTS Interpreter)
  add_dependencies(bench kt_trace_writer)
  add_custom_target(run_sigrok_decode_bench
    COMMAND Python3::Interpreter ${CMAKE_CURRENT_LIST_DIR}/sigrok_decode_bench.py
            $<TARGET_FILE:kt_trace_writer>
    DEPENDS kt_trace_writer
    USES_TERMINAL)
endif()
