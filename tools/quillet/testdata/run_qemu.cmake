# Runs a PowerPC Linux program under qemu-ppc and keeps its output as the expected results:
# cmake -DQEMU=... -DPROGRAM=... -DOUTPUT=... -P run_qemu.cmake. Fails when qemu fails.
execute_process(COMMAND ${QEMU} ${PROGRAM} OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE rc)
if(NOT rc EQUAL 0 OR out STREQUAL "")
  message(FATAL_ERROR "qemu-ppc ${PROGRAM} failed (${rc}): ${err}")
endif()
file(WRITE ${OUTPUT}.tmp "${out}")
file(RENAME ${OUTPUT}.tmp ${OUTPUT})
