# Helpers shared by the subsystem folders.

# qv_subsystem(<target> [DEPS ...])
# One static library per layer folder, made of every .cpp below the folder except those of a
# subfolder that is a layer of its own (has its own CMakeLists.txt); headers are included from
# the top as "engine/cells/Cell.h". DEPS are the layers directly below: a layer never
# links one above it (tools/check_layers.py checks the includes and the link lines).
function(qv_subsystem target)
  cmake_parse_arguments(QV "" "" "DEPS" ${ARGN})
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  file(GLOB_RECURSE nested CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*/CMakeLists.txt)
  foreach(layer_file ${nested})
    get_filename_component(layer_dir ${layer_file} DIRECTORY)
    list(FILTER sources EXCLUDE REGEX "^${layer_dir}/")
  endforeach()
  add_library(${target} STATIC ${sources})
  target_include_directories(${target} PUBLIC ${PROJECT_SOURCE_DIR})
  target_link_libraries(${target} PUBLIC ${QV_DEPS})
  set_property(GLOBAL APPEND PROPERTY QV_SUBSYSTEMS ${target})
endfunction()

# qv_data_object(<var> <section> <flags> <alignment> <symbol> <directives>): assembly text that
# defines the hidden object <symbol> in <section> from <directives> (.incbin, .quad, ...), for
# data the build makes and links in as it is.
function(qv_data_object var section flags alignment symbol directives)
  string(CONCAT text "    .section ${section},\"${flags}\",@progbits\n    .balign ${alignment}\n"
         "    .globl ${symbol}\n    .hidden ${symbol}\n    .type ${symbol}, @object\n${symbol}:\n"
         "${directives}    .size ${symbol}, . - ${symbol}\n")
  set(${var} "${text}" PARENT_SCOPE)
endfunction()

# ctest starts the tests of the highest COST first. It has no timings in a fresh build folder
# (CI's): tests that take turns at a shared resource (a lock, or the few slots of one in
# tests/resources.json), and single tests known to take long, are given costs so that they
# start first and no long test is left for the stage's end.
set(QV_TURN_COST 1000)
set(QV_LONG_COST 500)

# Each test process runs with a data folder of its own (see the script).
set(QV_OWN_DATA_HOME /bin/sh ${PROJECT_SOURCE_DIR}/tests/tools/own-data-home.sh)

# qv_test_shares(<name> <filter>): with QV_TEST_SHARDS, the tests of program <name> under the
# GoogleTest filter run as a few ctest tests of about QV_SHARD_SIZE tests each, each a process of
# its own (tests/tools/run-shard.sh), named <name>/share-<i>-of-<n>. Reads qv_test's variables
# (its sources, its test properties and labels).
function(qv_test_shares name filter)
  set(count 0)
  foreach(source IN LISTS sources)
    file(STRINGS ${source} defined REGEX "^(TEST|TEST_F|TEST_P|TYPED_TEST|TYPED_TEST_P)\\(")
    list(LENGTH defined defined_count)
    math(EXPR count "${count} + ${defined_count}")
  endforeach()
  if(NOT QV_SHARD_SIZE)
    set(QV_SHARD_SIZE 8)
  endif()
  math(EXPR shares "(${count} + ${QV_SHARD_SIZE} - 1) / ${QV_SHARD_SIZE}")
  if(shares LESS 1)
    set(shares 1)
  endif()
  math(EXPR last "${shares} - 1")
  foreach(index RANGE ${last})
    set(test ${name}/share-${index}-of-${shares})
    add_test(NAME ${test} COMMAND ${QV_OWN_DATA_HOME} /bin/sh ${PROJECT_SOURCE_DIR}/tests/tools/run-shard.sh
             $<TARGET_FILE:${name}> ${index} ${shares} ${filter})
    set_tests_properties(${test} PROPERTIES ${properties})
    if(QV_LABELS)
      set_tests_properties(${test} PROPERTIES LABELS "${QV_LABELS}")
    endif()
  endforeach()
endfunction()

# qv_test_batches(<out var> <name> <sources...>)
# Spreads a test program's files evenly over units of at most QV_TEST_BATCH files, each a
# generated file that includes its files by paths relative to itself: work trees laid out alike
# make the same units, so they share ccache entries. A unit is rewritten only when it changes.
function(qv_test_batches out name)
  list(LENGTH ARGN count)
  if(QV_TEST_BATCH LESS 2 OR count LESS 2)
    foreach(source IN LISTS ARGN)
      set_property(SOURCE ${source} PROPERTY QV_UNIT ${source})
    endforeach()
    set(${out} ${ARGN} PARENT_SCOPE)
    return()
  endif()
  math(EXPR units "(${count} + ${QV_TEST_BATCH} - 1) / ${QV_TEST_BATCH}")
  set(index 0)
  foreach(source IN LISTS ARGN)
    math(EXPR unit "${index} * ${units} / ${count}")
    file(RELATIVE_PATH relative ${CMAKE_CURRENT_BINARY_DIR} ${source})
    string(APPEND text_${unit} "#include \"${relative}\"\n")
    set_property(SOURCE ${source} PROPERTY QV_UNIT ${CMAKE_CURRENT_BINARY_DIR}/${name}-unit-${unit}.cpp)
    math(EXPR index "${index} + 1")
  endforeach()
  set(files)
  math(EXPR last "${units} - 1")
  foreach(unit RANGE ${last})
    set(file ${CMAKE_CURRENT_BINARY_DIR}/${name}-unit-${unit}.cpp)
    file(CONFIGURE OUTPUT ${file} CONTENT "${text_${unit}}" @ONLY)
    list(APPEND files ${file})
  endforeach()
  set(${out} ${files} PARENT_SCOPE)
endfunction()

# qv_test(<name> DEPS ... [LABELS ...] [RESOURCE_LOCK <name>] [RESOURCE <name>]
#         [SCREEN <gtest filter>] [SHARD_SIZE <tests>])
# One GoogleTest program per test folder, made of every *Test.cpp in it; the test data folder
# is passed in. Tests sharing a resource lock never run side by side; each test takes a slot of
# the RESOURCE named in tests/resources.json, so only as many run at once as it has slots. The
# tests SCREEN names ("*" for all) wait on an X server, a window manager, JACK or a dialog
# program: they carry the label "screen", the only tests CI runs a second time when they fail
# (scripts/run-tests), and always run a process each. The others are a ctest test each, or with
# QV_TEST_SHARDS a share of SHARD_SIZE tests (default 8; fewer where single tests are long) per
# process. The program's files compile a few to a unit (qv_test_batches).
function(qv_test name)
  cmake_parse_arguments(QV "" "RESOURCE_LOCK;RESOURCE;SCREEN;SHARD_SIZE" "DEPS;LABELS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*Test.cpp)
  qv_test_batches(units ${name} ${sources})
  add_executable(${name} ${units})
  target_link_libraries(${name} PRIVATE ${QV_DEPS} GTest::gtest GTest::gtest_main Threads::Threads)
  target_compile_definitions(${name} PRIVATE
    QV_TEST_DATA_DIR="${PROJECT_SOURCE_DIR}/tests/data"
    QV_TEST_BUILD_DIR="${PROJECT_BINARY_DIR}")
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/tests
    CROSSCOMPILING_EMULATOR "${QV_OWN_DATA_HOME}")
  # A test that hangs (a window that never shows, a child that never ends) fails after five
  # minutes instead of holding the whole run.
  set(properties TIMEOUT 300)
  if(QV_RESOURCE_LOCK)
    # Tests that take turns start as soon as the resource is free: their sum is a stage's
    # longest chain (COST orders ctest's queue before it has timings of its own, as in CI).
    list(APPEND properties RESOURCE_LOCK ${QV_RESOURCE_LOCK} COST ${QV_TURN_COST})
  endif()
  if(QV_RESOURCE)
    list(APPEND properties RESOURCE_GROUPS ${QV_RESOURCE}:1 COST ${QV_TURN_COST})
  endif()
  # Each label list only when not empty: an empty LABELS value would swallow the next property's name.
  set(plain_properties ${properties})
  if(QV_LABELS)
    list(APPEND plain_properties LABELS "${QV_LABELS}")
  endif()
  if(NOT QV_SCREEN)
    if(QV_TEST_SHARDS)
      qv_test_shares(${name} "*")
    else()
      gtest_discover_tests(${name} PROPERTIES ${plain_properties} DISCOVERY_TIMEOUT 60)
    endif()
    return()
  endif()
  if(QV_TEST_SHARDS AND NOT QV_SCREEN STREQUAL "*")
    qv_test_shares(${name} "-${QV_SCREEN}")
  elseif(NOT QV_SCREEN STREQUAL "*")
    gtest_discover_tests(${name} TEST_FILTER "-${QV_SCREEN}" PROPERTIES ${plain_properties} DISCOVERY_TIMEOUT 60)
  endif()
  set(filter ${QV_SCREEN})
  if(filter STREQUAL "*")
    set(filter "")
  endif()
  gtest_discover_tests(${name} TEST_FILTER "${filter}" TEST_LIST ${name}_screen_tests PROPERTIES ${properties}
                       DISCOVERY_TIMEOUT 60)
  # Discovery writes a property list without its quotes, which keeps one label of several: the
  # labels are set by a file ctest reads after the discovered tests.
  set(labels ${QV_LABELS} screen)
  set(label_file ${CMAKE_CURRENT_BINARY_DIR}/${name}_screen_labels.cmake)
  file(WRITE ${label_file} "if(${name}_screen_tests)\n"
       "  set_tests_properties(\${${name}_screen_tests} PROPERTIES LABELS \"${labels}\")\nendif()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${label_file})
endfunction()

# qv_reference_test(<name> SOURCES ... DEPS ... FETCH <script> FOLDER <folder> FIXTURE <fixture>)
# A comparison with files of Debian packages: one fetch test (the script, given the build
# folder's <folder>) runs before every test of the program, so parallel test processes never
# fetch at the same time.
function(qv_reference_test name)
  cmake_parse_arguments(QV "" "FETCH;FOLDER;FIXTURE" "SOURCES;DEPS" ${ARGN})
  add_test(NAME ${name}_fetch COMMAND bash ${QV_FETCH} ${PROJECT_BINARY_DIR}/${QV_FOLDER})
  set_tests_properties(${name}_fetch PROPERTIES FIXTURES_SETUP ${QV_FIXTURE} TIMEOUT 600)
  add_executable(${name} ${QV_SOURCES})
  target_link_libraries(${name} PRIVATE ${QV_DEPS} GTest::gtest GTest::gtest_main Threads::Threads)
  target_compile_definitions(${name} PRIVATE QV_TEST_BUILD_DIR="${PROJECT_BINARY_DIR}")
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/tests
    CROSSCOMPILING_EMULATOR "${QV_OWN_DATA_HOME}")
  gtest_discover_tests(${name} PROPERTIES FIXTURES_REQUIRED ${QV_FIXTURE} TIMEOUT 600 COST ${QV_LONG_COST}
                       DISCOVERY_TIMEOUT 60)
endfunction()

# qv_fuzzer(<name> SOURCES ... DEPS ...)
function(qv_fuzzer name)
  cmake_parse_arguments(QV "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(${name} ${QV_SOURCES})
  target_link_libraries(${name} PRIVATE ${QV_DEPS})
  target_link_options(${name} PRIVATE -fsanitize=fuzzer)
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/fuzz)
endfunction()

# qv_paths_out_of_line(<folder>): every target below <folder> that is given a path as a string
# definition (QV_NAME="...") gets it from a small generated source instead: the definition
# becomes QV_NAME=::qv_paths::QV_NAME_, declared in a generated header each of its files
# includes first. The paths name the work tree and its build folder, so as compiler arguments
# they kept every other file of the target from ever hitting the compiler cache in another
# work tree (CI's fresh clone compiled them all again); now only the generated source differs.
function(qv_paths_out_of_line folder)
  get_property(targets DIRECTORY ${folder} PROPERTY BUILDSYSTEM_TARGETS)
  get_property(subfolders DIRECTORY ${folder} PROPERTY SUBDIRECTORIES)
  foreach(subfolder IN LISTS subfolders)
    qv_paths_out_of_line(${subfolder})
  endforeach()
  foreach(target IN LISTS targets)
    get_target_property(type ${target} TYPE)
    if(type STREQUAL "INTERFACE_LIBRARY" OR type STREQUAL "UTILITY")
      continue()
    endif()
    get_target_property(definitions ${target} COMPILE_DEFINITIONS)
    get_target_property(sources ${target} SOURCES)
    # The generated header is C++; a program with C files keeps its definitions.
    if(NOT definitions OR sources MATCHES "\\.c(;|$)")
      continue()
    endif()
    set(kept "")
    set(declarations "")
    set(values "")
    foreach(definition IN LISTS definitions)
      if(definition MATCHES "^(QV_[A-Z0-9_]+)=(\".*\")$")
        # The variable's name differs from the macro's, which would replace it.
        list(APPEND kept "${CMAKE_MATCH_1}=::qv_paths::${CMAKE_MATCH_1}_")
        string(APPEND declarations "extern const char* const ${CMAKE_MATCH_1}_;\n")
        string(APPEND values "const char* const ${CMAKE_MATCH_1}_ = ${CMAKE_MATCH_2};\n")
      else()
        list(APPEND kept "${definition}")
      endif()
    endforeach()
    if(declarations STREQUAL "")
      continue()
    endif()
    get_target_property(binary ${target} BINARY_DIR)
    set(header ${binary}/${target}_paths.h)
    set(source ${binary}/${target}_paths.cpp)
    file(GENERATE OUTPUT ${header}
         CONTENT "// Generated: the paths this program's files use.\n#pragma once\nnamespace qv_paths {\n${declarations}}\n")
    file(GENERATE OUTPUT ${source}
         CONTENT "#include \"${target}_paths.h\"\nnamespace qv_paths {\n${values}}\n")
    set_property(TARGET ${target} PROPERTY COMPILE_DEFINITIONS "${kept}")
    target_sources(${target} PRIVATE ${source})
    target_compile_options(${target} PRIVATE -include ${header})
  endforeach()
endfunction()
