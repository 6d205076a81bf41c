# Helpers shared by every folder: libraries, tests and benchmarks with one set of flags.
include_guard(GLOBAL)

set(ZARN_WARNINGS -Wall -Wextra -Wno-unused-parameter)
# Guest floating point must round like the console: no contraction into fused operations.
set(ZARN_FP_FLAGS -ffp-contract=off -fno-fast-math)

# Debug sections are compressed: each test program carries the runtime's debug information, and
# uncompressed the three trees took 15 GB of disk.
add_compile_options(-gz)
add_link_options(-gz)

if(SANITIZE STREQUAL "thread")
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
elseif(SANITIZE)
  add_compile_options(-fsanitize=${SANITIZE} -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=${SANITIZE})
endif()

# Sanitizer trees build only the tests marked for them.
if(SANITIZE STREQUAL "thread")
  set(ZARN_SANITIZER_MARK tsan)
elseif(SANITIZE)
  set(ZARN_SANITIZER_MARK asan)
else()
  set(ZARN_SANITIZER_MARK "")
endif()
# Leak checking for every test. use_tls=0: this toolchain's LeakSanitizer misreads the dynamic TLS
# that Mesa's shader compiler leaves behind, and its tracer crashes at exit. Not scanning TLS can
# only report more, never hide a leak.
set(ZARN_LSAN_ENV "LSAN_OPTIONS=suppressions=${CMAKE_SOURCE_DIR}/cmake/lsan.supp:use_tls=0")
# Race checking for every test, with the libraries built without ThreadSanitizer suppressed.
set(ZARN_TSAN_ENV "TSAN_OPTIONS=suppressions=${CMAKE_SOURCE_DIR}/cmake/tsan.supp:halt_on_error=1:second_deadlock_stack=1")
# Every test's home and XDG folders lie in the build tree: what the libraries keep there by
# themselves (Mesa's shader cache, PulseAudio's client files) never reaches the user's own.
set(ZARN_TEST_HOME "${CMAKE_BINARY_DIR}/test-home")
file(MAKE_DIRECTORY "${ZARN_TEST_HOME}")
set(ZARN_TEST_HOME_ENV "HOME=${ZARN_TEST_HOME}" "XDG_CACHE_HOME=${ZARN_TEST_HOME}/.cache"
    "XDG_CONFIG_HOME=${ZARN_TEST_HOME}/.config" "XDG_DATA_HOME=${ZARN_TEST_HOME}/.local/share"
    "XDG_STATE_HOME=${ZARN_TEST_HOME}/.local/state")
if(NOT TARGET sanitizer_tests)
  add_custom_target(sanitizer_tests)
endif()

# In the sanitizer trees, a test or a program that tests run: dlclose leaves libraries loaded, so
# that the leak check at exit can name them (cmake/keep_libraries_loaded.cc).
function(zarn_keep_libraries_loaded target)
  if(ZARN_SANITIZER_MARK)
    target_sources(${target} PRIVATE ${CMAKE_SOURCE_DIR}/cmake/keep_libraries_loaded.cc)
    # Exported, so that the libraries opened at run time bind to it too.
    target_link_options(${target} PRIVATE -Wl,--export-dynamic-symbol=dlclose)
  endif()
endfunction()

# zarn_library(name SOURCES ... [LIBS ...] [PUBLIC_INCLUDE dir])
function(zarn_library name)
  cmake_parse_arguments(A "" "" "SOURCES;LIBS;INCLUDES" ${ARGN})
  add_library(${name} STATIC ${A_SOURCES})
  target_compile_options(${name} PRIVATE ${ZARN_WARNINGS} ${ZARN_FP_FLAGS})
  target_include_directories(${name} PUBLIC ${CMAKE_SOURCE_DIR} ${A_INCLUDES})
  if(A_LIBS)
    target_link_libraries(${name} PUBLIC ${A_LIBS})
  endif()
endfunction()

# zarn_test(name SOURCES ... [LIBS ...] [LABELS gpu|window ...] [SANITIZE asan tsan]
#           [ENV VAR=value ...] [TIMEOUT seconds])
function(zarn_test name)
  cmake_parse_arguments(A "" "TIMEOUT" "SOURCES;LIBS;LABELS;SANITIZE;ENV" ${ARGN})
  set(built TRUE)
  if(ZARN_SANITIZER_MARK AND NOT ZARN_SANITIZER_MARK IN_LIST A_SANITIZE)
    set(built FALSE)
  endif()
  # A test not marked for this sanitizer tree still exists as a target and a test, so folders
  # can attach dependencies and properties to it in every tree; it is never built or run here.
  if(built)
    add_executable(${name} ${A_SOURCES})
  else()
    add_executable(${name} EXCLUDE_FROM_ALL ${A_SOURCES})
  endif()
  target_compile_options(${name} PRIVATE ${ZARN_WARNINGS} ${ZARN_FP_FLAGS})
  target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR})
  target_link_libraries(${name} PRIVATE ${A_LIBS} GTest::gtest GTest::gtest_main GTest::gmock Threads::Threads)
  zarn_keep_libraries_loaded(${name})
  add_test(NAME ${name} COMMAND ${name})
  if(NOT A_TIMEOUT)
    set(A_TIMEOUT 300)
  endif()
  set(env "ZARN_SOURCE_DIR=${CMAKE_SOURCE_DIR}" "ZARN_BINARY_DIR=${CMAKE_BINARY_DIR}" "${ZARN_LSAN_ENV}" "${ZARN_TSAN_ENV}" ${ZARN_TEST_HOME_ENV} ${A_ENV})
  set_tests_properties(${name} PROPERTIES LABELS "${A_LABELS}" TIMEOUT ${A_TIMEOUT} ENVIRONMENT "${env}")
  if("window" IN_LIST A_LABELS)
    set_tests_properties(${name} PROPERTIES RESOURCE_LOCK x_display)
  endif()
  if(NOT built)
    set_tests_properties(${name} PROPERTIES DISABLED TRUE)
  elseif(ZARN_SANITIZER_MARK)
    add_dependencies(sanitizer_tests ${name})
  endif()
endfunction()

# zarn_benchmark(name SOURCES ... [LIBS ...]): built in the main tree only, never a test.
function(zarn_benchmark name)
  cmake_parse_arguments(A "" "" "SOURCES;LIBS" ${ARGN})
  if(ZARN_SANITIZER_MARK)
    return()
  endif()
  find_package(benchmark QUIET)
  if(NOT benchmark_FOUND)
    return()
  endif()
  add_executable(${name} ${A_SOURCES})
  target_compile_options(${name} PRIVATE ${ZARN_WARNINGS} ${ZARN_FP_FLAGS})
  target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR})
  target_link_libraries(${name} PRIVATE ${A_LIBS} benchmark::benchmark Threads::Threads)
endfunction()

# Adds every immediate subfolder of the current folder that has a CMakeLists.txt.
macro(zarn_add_subfolders)
  file(GLOB _zarn_children LIST_DIRECTORIES true RELATIVE ${CMAKE_CURRENT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR}/*)
  list(SORT _zarn_children)
  foreach(_child ${_zarn_children})
    if(IS_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}/${_child} AND EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${_child}/CMakeLists.txt)
      add_subdirectory(${_child})
    endif()
  endforeach()
endmacro()
