# quillet_translate(<library> DOL <file> [RELS <files>...] [CONFIG <game.toml>] [SHARDS <n>]
#                   [ARGS <extra quillet arguments>...] [DEPENDS <targets or files>...])
# Runs the translator at build time and compiles its output into the static library
# <library>: the chunks in <n> shards (default 8) and the module tables.
include_guard(GLOBAL)

function(quillet_translate name)
  cmake_parse_arguments(A "" "DOL;CONFIG;SHARDS" "RELS;ARGS;DEPENDS" ${ARGN})
  if(NOT A_SHARDS)
    set(A_SHARDS 8)
  endif()
  set(out ${CMAKE_CURRENT_BINARY_DIR}/${name}_generated)
  set(outputs ${out}/guest_tables.cc)
  math(EXPR last "${A_SHARDS} - 1")
  foreach(i RANGE ${last})
    list(APPEND outputs ${out}/guest_${i}.cc)
  endforeach()
  set(args --dol ${A_DOL} --out ${out} --shards ${A_SHARDS})
  foreach(rel ${A_RELS})
    list(APPEND args --rel ${rel})
  endforeach()
  if(A_CONFIG)
    list(APPEND args --config ${A_CONFIG})
  endif()
  add_custom_command(
    OUTPUT ${outputs}
    COMMAND quillet ${args} ${A_ARGS}
    DEPENDS quillet ${A_DOL} ${A_RELS} ${A_CONFIG} ${A_DEPENDS}
    COMMENT "quillet: translating ${A_DOL}"
    VERBATIM)
  add_library(${name} STATIC ${outputs})
  # Generated code: optimised whatever the build type, no debug info (it would only slow the
  # build), guest floating point never contracted. In functions of thousands of labels the
  # SLP vectoriser packs register write-backs into vector spills and global CSE lengthens
  # live ranges; both cost more than they gain here.
  target_compile_options(${name} PRIVATE -O2 -g0 -fno-tree-slp-vectorize -fno-gcse -fno-reorder-blocks-and-partition
                                         ${ZARN_FP_FLAGS} -Wno-unused-label -Wno-unused-variable)
  target_include_directories(${name} PUBLIC ${CMAKE_SOURCE_DIR})
  target_link_libraries(${name} PUBLIC zarn_cpu)
  foreach(lib zarn_fpu zarn_exceptions)
    if(TARGET ${lib})
      target_link_libraries(${name} PUBLIC ${lib})
    endif()
  endforeach()
endfunction()

# quillet_ppc_program(<elf> SCRIPT <ld> SOURCES <files>... [FLAGS <extra>...])
# Compiles and links a small freestanding PowerPC program for the translator's tests.
find_program(QUILLET_PPC_GCC powerpc-linux-gnu-gcc)
set(QUILLET_PPC_FLAGS -mcpu=750 -mbig -mhard-float -ffreestanding -nostdlib -fno-pic -fno-pie -fno-builtin
    -fno-asynchronous-unwind-tables -fno-stack-protector -msdata=none -G 0 -O2 -Wa,-mgekko -Wa,-mregnames)
function(quillet_ppc_program elf)
  cmake_parse_arguments(A "" "SCRIPT" "SOURCES;FLAGS" ${ARGN})
  add_custom_command(
    OUTPUT ${elf}
    COMMAND ${QUILLET_PPC_GCC} ${QUILLET_PPC_FLAGS} ${A_FLAGS} -static -no-pie -Wl,-T,${A_SCRIPT}
            -Wl,--build-id=none -Wl,--no-warn-rwx-segments ${A_SOURCES} -lgcc -o ${elf}
    DEPENDS ${A_SOURCES} ${A_SCRIPT}
    COMMENT "PowerPC fixture ${elf}"
    VERBATIM)
endfunction()
