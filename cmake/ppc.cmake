# PowerPC cross builds with Debian's powerpc-linux-gnu tools: the test title (freestanding
# console code linked to a DOL layout), its REL modules (relocatable objects) and static
# Linux executables that run under qemu-ppc as a reference.
#
#   zarn_ppc_compile(OUT_VAR SOURCES ... [FLAGS ...] [INCLUDES ...] [TAG dir])
#       compiles each C or assembly source to an object under <binary dir>/<TAG>/; the list
#       of objects goes to OUT_VAR. FLAGS default to ZARN_PPC_CONSOLE_FLAGS.
#   zarn_ppc_link(OUTPUT elf SCRIPT ld OBJECTS ... [LIBS ...] [FLAGS ...])
#       links a static executable with the given linker script (libgcc last).
#   zarn_ppc_relocatable(OUTPUT obj SCRIPT ld OBJECTS ...)
#       combines objects into one relocatable ELF (the input of the REL writer).
# No include guard: the flag variables must be set in every folder that includes this.

find_program(ZARN_PPC_GCC powerpc-linux-gnu-gcc)
if(NOT ZARN_PPC_GCC)
  message(FATAL_ERROR "powerpc-linux-gnu-gcc was not found: the test title is built with Debian's "
                      "PowerPC cross compiler. Run 'bash scripts/setup.sh' (it installs "
                      "gcc-powerpc-linux-gnu and binutils-powerpc-linux-gnu).")
endif()
find_program(ZARN_QEMU_PPC qemu-ppc)
if(NOT ZARN_QEMU_PPC)
  message(FATAL_ERROR "qemu-ppc was not found: the reference results of the test title's kernels "
                      "come from it. Run 'bash scripts/setup.sh' (it installs qemu-user).")
endif()

# One ABI for all guest code: 750 with hardware FP, 64-bit long double, nothing from a libc.
set(ZARN_PPC_BASE_FLAGS
    -mcpu=750 -mbig -mhard-float -meabi -mlong-double-64 -ffreestanding -nostdlib -fno-pic -fno-pie
    -fno-builtin -fno-asynchronous-unwind-tables -fno-exceptions -fno-stack-protector
    -fno-tree-loop-distribute-patterns -O2 -Wa,-mgekko -Wa,-mregnames -Wall -Wextra
    -Wno-unused-parameter)
# The main program addresses small data through r13/r2.
set(ZARN_PPC_CONSOLE_FLAGS ${ZARN_PPC_BASE_FLAGS} -msdata=eabi -G 8)
# A REL can hold only absolute and branch relocations: no small data, absolute jump tables.
set(ZARN_PPC_REL_FLAGS ${ZARN_PPC_BASE_FLAGS} -msdata=none -G 0 -mno-relative-jumptables)

function(zarn_ppc_compile out_var)
  cmake_parse_arguments(A "" "TAG" "SOURCES;FLAGS;INCLUDES" ${ARGN})
  if(NOT A_FLAGS)
    set(A_FLAGS ${ZARN_PPC_CONSOLE_FLAGS})
  endif()
  if(NOT A_TAG)
    set(A_TAG ppc)
  endif()
  set(includes "")
  foreach(dir ${A_INCLUDES})
    list(APPEND includes -I${dir})
  endforeach()
  set(objects "")
  foreach(src ${A_SOURCES})
    get_filename_component(abs ${src} ABSOLUTE)
    file(RELATIVE_PATH rel ${CMAKE_CURRENT_SOURCE_DIR} ${abs})
    string(REPLACE "../" "up/" rel ${rel})
    set(obj ${CMAKE_CURRENT_BINARY_DIR}/${A_TAG}/${rel}.o)
    get_filename_component(obj_dir ${obj} DIRECTORY)
    file(MAKE_DIRECTORY ${obj_dir})
    add_custom_command(
      OUTPUT ${obj}
      COMMAND ${ZARN_PPC_GCC} ${A_FLAGS} ${includes} -MD -MF ${obj}.d -c ${abs} -o ${obj}
      DEPENDS ${abs}
      DEPFILE ${obj}.d
      COMMENT "PowerPC ${A_TAG}/${rel}"
      VERBATIM)
    list(APPEND objects ${obj})
  endforeach()
  set(${out_var} ${objects} PARENT_SCOPE)
endfunction()

function(zarn_ppc_link)
  cmake_parse_arguments(A "" "OUTPUT;SCRIPT" "OBJECTS;LIBS;FLAGS" ${ARGN})
  add_custom_command(
    OUTPUT ${A_OUTPUT}
    COMMAND ${ZARN_PPC_GCC} ${ZARN_PPC_BASE_FLAGS} ${A_FLAGS} -static -no-pie -Wl,-T,${A_SCRIPT}
            -Wl,--no-dynamic-linker -Wl,--build-id=none -Wl,--no-warn-rwx-segments ${A_OBJECTS} ${A_LIBS} -lgcc -o ${A_OUTPUT}
    DEPENDS ${A_OBJECTS} ${A_SCRIPT}
    COMMENT "PowerPC link ${A_OUTPUT}"
    VERBATIM)
endfunction()

function(zarn_ppc_relocatable)
  cmake_parse_arguments(A "" "OUTPUT;SCRIPT" "OBJECTS" ${ARGN})
  add_custom_command(
    OUTPUT ${A_OUTPUT}
    COMMAND ${ZARN_PPC_GCC} ${ZARN_PPC_REL_FLAGS} -r -Wl,-T,${A_SCRIPT} -Wl,--build-id=none
            ${A_OBJECTS} -o ${A_OUTPUT}
    DEPENDS ${A_OBJECTS} ${A_SCRIPT}
    COMMENT "PowerPC relocatable ${A_OUTPUT}"
    VERBATIM)
endfunction()
