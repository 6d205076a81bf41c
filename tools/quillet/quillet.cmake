# quillet_translate(<library> DOL <file> [RELS <files>...] [CONFIG <game.toml>] [SHARDS <n>]
#                   [ARGS <extra quillet arguments>...] [DEPENDS <targets or files>...])
# Runs the translator at build time and compiles its output into the static library
# <library>: the chunks in <n> shards (default 8) and the module tables.
include_guard(GLOBAL)

# Each chunk is one function of thousands of labels and computed gotos. GCC's register
# allocator spills the CpuContext pointer for the whole of it (thousands of reloads from the
# stack per chunk) where clang keeps it in a register; built by clang the title's translated
# kernels take 10-20% less time. So a native GCC tree compiles the generated sources with
# clang++ when it is installed. Sanitizer trees keep GCC and its address or thread sanitizer,
# so translated code stays checked there.
option(ZARN_GUEST_CLANG "Compile translated code with clang++ when the C++ compiler is GCC" ON)
find_program(QUILLET_CLANGXX clang++)

# One clang++ object per source, with the flags the library would get from CMake and the
# include paths and definitions of what it links. Sets <out_var> to the objects.
function(_quillet_clang_objects name out_var)
  set(inc "$<REMOVE_DUPLICATES:$<TARGET_PROPERTY:${name},INCLUDE_DIRECTORIES>>")
  set(def "$<REMOVE_DUPLICATES:$<TARGET_PROPERTY:${name},COMPILE_DEFINITIONS>>")
  # -Wno-unknown-warning-option: the generated files silence GCC-only warnings by pragma.
  # -fno-slp-vectorize: the vectorizer packs the two halves of FP register pairs into one host
  # register and shuffles them apart again at nearly every use.
  set(flags -std=c++20 -O2 -g0 -fno-slp-vectorize ${ZARN_FP_FLAGS} -Wno-unused-label -Wno-unused-variable
            -Wno-unknown-warning-option
            "$<IF:$<BOOL:$<TARGET_PROPERTY:${name},POSITION_INDEPENDENT_CODE>>,-fPIC,-fPIE>"
            "$<$<NOT:$<CONFIG:Debug>>:-DNDEBUG>"
            "$<$<BOOL:${def}>:-D$<JOIN:${def},$<SEMICOLON>-D>>" "$<$<BOOL:${inc}>:-I$<JOIN:${inc},$<SEMICOLON>-I>>")
  set(objects "")
  foreach(src ${ARGN})
    get_filename_component(stem ${src} NAME_WE)
    get_filename_component(dir ${src} DIRECTORY)
    set(obj ${dir}/${stem}.clang.o)
    add_custom_command(
      OUTPUT ${obj}
      COMMAND ${QUILLET_CLANGXX} ${flags} -MD -MF ${obj}.d -c ${src} -o ${obj}
      DEPENDS ${src}
      DEPFILE ${obj}.d
      COMMENT "clang++: ${name}/${stem}.cc"
      COMMAND_EXPAND_LISTS VERBATIM)
    list(APPEND objects ${obj})
  endforeach()
  set(${out_var} ${objects} PARENT_SCOPE)
endfunction()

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
  # Generated code: optimised whatever the build type, no debug info (it would only slow the
  # build), guest floating point never contracted. The compiler is chosen here, not at
  # include time: the include guard skips this file in every later folder.
  if(ZARN_GUEST_CLANG AND QUILLET_CLANGXX AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND NOT SANITIZE
     AND NOT CMAKE_CROSSCOMPILING)
    _quillet_clang_objects(${name} objects ${outputs})
    add_library(${name} STATIC ${objects})
    set_target_properties(${name} PROPERTIES LINKER_LANGUAGE CXX)
  else()
    add_library(${name} STATIC ${outputs})
    # In functions of thousands of labels GCC's SLP vectoriser packs register write-backs
    # into vector spills and global CSE lengthens live ranges; both cost more than they gain.
    target_compile_options(${name} PRIVATE -O2 -g0 $<$<CXX_COMPILER_ID:GNU>:-fno-tree-slp-vectorize -fno-gcse -fno-reorder-blocks-and-partition>
                                           ${ZARN_FP_FLAGS} -Wno-unused-label -Wno-unused-variable)
    # Sanitizer trees: on these functions GCC's UBSan instrumentation runs for more than 20
    # minutes per file at -O1 or -O2, while ASan or TSan at -O1 take about a minute. So the
    # chunks keep ASan or TSan, which check every guest memory access, and drop UBSan.
    if(SANITIZE)
      target_compile_options(${name} PRIVATE -O1 -fno-sanitize=undefined)
    endif()
  endif()
  target_include_directories(${name} PUBLIC ${CMAKE_SOURCE_DIR})
  target_link_libraries(${name} PUBLIC zarn_cpu)
  foreach(lib zarn_fpu zarn_exceptions)
    if(TARGET ${lib})
      target_link_libraries(${name} PUBLIC ${lib})
    endif()
  endforeach()
endfunction()

# quillet_ppc_program(<elf> SCRIPT <ld> SOURCES <files>... [FLAGS <extra>...] [DEPENDS <headers>...])
# Compiles and links a small freestanding PowerPC program for the translator's tests.
find_program(QUILLET_PPC_GCC powerpc-linux-gnu-gcc)
set(QUILLET_PPC_FLAGS -mcpu=750 -mbig -mhard-float -ffreestanding -nostdlib -fno-pic -fno-pie -fno-builtin
    -fno-asynchronous-unwind-tables -fno-stack-protector -msdata=none -G 0 -O2 -Wa,-mgekko -Wa,-mregnames)
function(quillet_ppc_program elf)
  cmake_parse_arguments(A "" "SCRIPT" "SOURCES;FLAGS;DEPENDS" ${ARGN})
  add_custom_command(
    OUTPUT ${elf}
    COMMAND ${QUILLET_PPC_GCC} ${QUILLET_PPC_FLAGS} ${A_FLAGS} -static -no-pie -Wl,-T,${A_SCRIPT}
            -Wl,--build-id=none -Wl,--no-warn-rwx-segments ${A_SOURCES} -lgcc -o ${elf}
    DEPENDS ${A_SOURCES} ${A_SCRIPT} ${A_DEPENDS}
    COMMENT "PowerPC fixture ${elf}"
    VERBATIM)
endfunction()
