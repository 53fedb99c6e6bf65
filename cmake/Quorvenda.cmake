# Helpers shared by the subsystem folders.

# qv_subsystem(<target> SOURCES ... [DEPS ...])
# One static library per subsystem folder; headers are included as "engine/model/Cell.h".
function(qv_subsystem target)
  cmake_parse_arguments(QV "" "" "SOURCES;DEPS" ${ARGN})
  add_library(${target} STATIC ${QV_SOURCES})
  target_include_directories(${target} PUBLIC ${PROJECT_SOURCE_DIR})
  target_link_libraries(${target} PUBLIC ${QV_DEPS})
  set_property(GLOBAL APPEND PROPERTY QV_SUBSYSTEMS ${target})
endfunction()

# qv_test(<name> SOURCES ... DEPS ... [LABELS ...])
# One GoogleTest program per test folder; the test data folder is passed in.
function(qv_test name)
  cmake_parse_arguments(QV "" "" "SOURCES;DEPS;LABELS" ${ARGN})
  add_executable(${name} ${QV_SOURCES})
  target_link_libraries(${name} PRIVATE ${QV_DEPS} GTest::gtest GTest::gtest_main Threads::Threads)
  target_compile_definitions(${name} PRIVATE
    QV_TEST_DATA_DIR="${PROJECT_SOURCE_DIR}/tests/data"
    QV_TEST_BUILD_DIR="${PROJECT_BINARY_DIR}")
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/tests)
  gtest_discover_tests(${name} PROPERTIES LABELS "${QV_LABELS}" DISCOVERY_TIMEOUT 60)
endfunction()

# qv_fuzzer(<name> SOURCES ... DEPS ...)
function(qv_fuzzer name)
  cmake_parse_arguments(QV "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(${name} ${QV_SOURCES})
  target_link_libraries(${name} PRIVATE ${QV_DEPS})
  target_link_options(${name} PRIVATE -fsanitize=fuzzer)
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/fuzz)
endfunction()
