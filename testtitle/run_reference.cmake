# Runs the kernel reference program under qemu-ppc and records its output; fails the build
# when qemu fails, so a missing or broken reference never passes as an empty result.
execute_process(COMMAND ${QEMU} ${PROGRAM} OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "qemu-ppc ${PROGRAM} failed (${rc}): ${err}")
endif()
if(NOT out MATCHES "^kernel ")
  message(FATAL_ERROR "qemu-ppc ${PROGRAM} printed no kernel results: ${out}")
endif()
file(WRITE ${OUTPUT}.tmp "${out}")
file(RENAME ${OUTPUT}.tmp ${OUTPUT})
