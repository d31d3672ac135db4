# Helpers shared by every folder. Tests, fuzz targets and benchmarks sit beside
# the code they cover: <dir>/tests/*_test.cpp, <dir>/fuzz/fuzz_*.cpp,
# <dir>/bench/bench_*.cpp. Adding a file there needs no CMake change.

# qv_public_headers(<target>): the target's public include folder is
# build/include/<target>/, which holds only the calling folder, as a link under
# its path in the repository (build/include/qvengine/engine -> engine/). Code
# that links the target writes #include "engine/framing.h"; code on a lower
# floor does not link it, so that include does not compile there.
function(qv_public_headers target)
  file(RELATIVE_PATH _rel ${PROJECT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR})
  set(_root ${CMAKE_BINARY_DIR}/include/${target})
  get_filename_component(_parent ${_root}/${_rel} DIRECTORY)
  file(MAKE_DIRECTORY ${_parent})
  file(CREATE_LINK ${CMAKE_CURRENT_SOURCE_DIR} ${_root}/${_rel} SYMBOLIC)
  target_include_directories(${target} PUBLIC ${_root})
endfunction()

# qv_add_tests(LIBS <libs...> [LABELS <labels...>] [ENV <k=v...>]
#              [ONLY <names...>] [EXCLUDE <names...>])
# One GoogleTest executable per *_test.cpp in the calling folder's tests/.
# ONLY / EXCLUDE take file names without ".cpp" (e.g. a folder whose tests
# against real servers need other libraries and labels than the rest).
function(qv_add_tests)
  if(QV_FUZZ)
    return()
  endif()
  cmake_parse_arguments(T "" "" "LIBS;LABELS;ENV;ONLY;EXCLUDE" ${ARGN})
  file(GLOB _srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tests/*_test.cpp)
  file(GLOB _helpers CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tests/*_helper.cpp)
  if(NOT T_LABELS)
    set(T_LABELS unit)
  endif()
  foreach(_src ${_srcs})
    get_filename_component(_name ${_src} NAME_WE)
    if((T_ONLY AND NOT _name IN_LIST T_ONLY) OR _name IN_LIST T_EXCLUDE)
      continue()
    endif()
    file(RELATIVE_PATH _rel ${PROJECT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR})
    string(REPLACE "/" "_" _prefix ${_rel})
    set(_target test_${_prefix}_${_name})
    add_executable(${_target} ${_src} ${_helpers})
    set_target_properties(${_target} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests
      INSTALL_RPATH "$ORIGIN/../bin")
    target_link_libraries(${_target} PRIVATE ${T_LIBS} GTest::gtest GTest::gtest_main GTest::gmock)
    target_compile_definitions(${_target} PRIVATE
      QV_SOURCE_DIR="${PROJECT_SOURCE_DIR}" QV_BIN_DIR="${QV_OUT}"
      QV_TEST_DATA="${CMAKE_CURRENT_SOURCE_DIR}/tests/data")
    gtest_discover_tests(${_target}
      TEST_PREFIX "${_prefix}."
      PROPERTIES LABELS "${T_LABELS}" ENVIRONMENT "${T_ENV}"
      DISCOVERY_TIMEOUT 60)
  endforeach()
endfunction()

# qv_add_fuzzers(LIBS <libs...>): one libFuzzer binary per fuzz/fuzz_*.cpp
# in the fuzz build (QV_FUZZ=ON, clang). Seed corpus in fuzz/corpus/<name>/,
# inputs that once crashed in fuzz/regressions/<name>/. Every other build
# replays both folders through the same entry function as a unit test
# (<folder>.FuzzReplay.<name>), so each build, sanitizers included, tries them.
function(qv_add_fuzzers)
  cmake_parse_arguments(F "" "" "LIBS" ${ARGN})
  file(GLOB _srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/fuzz/fuzz_*.cpp)
  if(NOT QV_FUZZ)
    file(RELATIVE_PATH _rel ${PROJECT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR})
    string(REPLACE "/" "_" _prefix ${_rel})
    foreach(_src ${_srcs})
      get_filename_component(_name ${_src} NAME_WE)
      set(_target replay_${_prefix}_${_name})
      add_executable(${_target} ${_src} ${PROJECT_SOURCE_DIR}/cmake/fuzzreplay.cpp)
      target_link_libraries(${_target} PRIVATE ${F_LIBS})
      set_target_properties(${_target} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests
        INSTALL_RPATH "$ORIGIN/../bin")
      add_test(NAME ${_prefix}.FuzzReplay.${_name}
               COMMAND ${_target} ${CMAKE_CURRENT_SOURCE_DIR}/fuzz/corpus/${_name}
                       ${CMAKE_CURRENT_SOURCE_DIR}/fuzz/regressions/${_name})
      set_tests_properties(${_prefix}.FuzzReplay.${_name} PROPERTIES LABELS unit)
    endforeach()
    return()
  endif()
  foreach(_src ${_srcs})
    get_filename_component(_name ${_src} NAME_WE)
    add_executable(${_name} ${_src})
    target_compile_options(${_name} PRIVATE -fsanitize=fuzzer)
    target_link_options(${_name} PRIVATE -fsanitize=fuzzer)
    target_link_libraries(${_name} PRIVATE ${F_LIBS})
    set_target_properties(${_name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/fuzz
      INSTALL_RPATH "$ORIGIN/../bin")
    file(APPEND ${CMAKE_BINARY_DIR}/fuzz-targets.txt "${_name} ${CMAKE_CURRENT_SOURCE_DIR}/fuzz\n")
  endforeach()
endfunction()

# qv_add_benches(LIBS <libs...>): one program per bench/bench_*.cpp, built by
# the `bench` target and run by scripts/bench.sh; never part of the tests.
function(qv_add_benches)
  if(QV_FUZZ)
    return()
  endif()
  cmake_parse_arguments(B "" "" "LIBS" ${ARGN})
  file(GLOB _srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/bench/bench_*.cpp)
  foreach(_src ${_srcs})
    get_filename_component(_name ${_src} NAME_WE)
    add_executable(${_name} EXCLUDE_FROM_ALL ${_src})
    target_link_libraries(${_name} PRIVATE ${B_LIBS})
    set_target_properties(${_name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench
      INSTALL_RPATH "$ORIGIN/../bin")
    add_dependencies(bench ${_name})
  endforeach()
endfunction()
