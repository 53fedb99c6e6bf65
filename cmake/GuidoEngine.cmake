# The notation engine: the published GUIDO WebAssembly package (npm @grame/guidolib), checked
# against its pinned integrity, translated to C by wabt's wasm2c and compiled with wabt's runtime.
# Nothing of it is committed. Sets:
#   QV_GUIDOLIB_DIR   the unpacked package (build folder), for the font and the comparison tests
#   qv_guido_wasm     static library: the translated engine and the runtime
#
# The translation is one 16 MB C file that takes gcc about two minutes and 1 GB to compile. It is
# written to one absolute path per machine and compiled with one fixed command line whatever the
# build folder's compiler, build type or sanitizers, so ccache compiles it once per machine.

set(QV_GUIDOLIB_VERSION 1.7.82)
# npm's integrity value sha512-Lh8WqDBV...yHB3w== in hexadecimal.
set(QV_GUIDOLIB_SHA512 2e1f16a83055168e0115c6fda5d80989b4e00c7f93c4ff4ac048e26e4a1fc5eaa9d2d25d5f0345761d395b956a0d20506b6dd6d027bcbb9ccf5c65a1ef21c1df)
set(QV_GUIDOLIB_TARBALL "" CACHE FILEPATH "A copy of grame-guidolib-${QV_GUIDOLIB_VERSION}.tgz to use instead of fetching it with npm")
set(QV_WASM2C_VERSION 1.0.32)

set(qv_guido_fetch ${PROJECT_BINARY_DIR}/guidolib)
set(qv_guido_tgz ${qv_guido_fetch}/grame-guidolib-${QV_GUIDOLIB_VERSION}.tgz)
file(MAKE_DIRECTORY ${qv_guido_fetch})

function(qv_guido_check_tarball file out)
  file(SHA512 ${file} actual)
  if(actual STREQUAL QV_GUIDOLIB_SHA512)
    set(${out} TRUE PARENT_SCOPE)
  else()
    set(${out} FALSE PARENT_SCOPE)
  endif()
endfunction()

set(qv_guido_ok FALSE)
if(EXISTS ${qv_guido_tgz})
  qv_guido_check_tarball(${qv_guido_tgz} qv_guido_ok)
endif()
if(NOT qv_guido_ok)
  if(QV_GUIDOLIB_TARBALL)
    if(NOT EXISTS ${QV_GUIDOLIB_TARBALL})
      message(FATAL_ERROR "QV_GUIDOLIB_TARBALL: ${QV_GUIDOLIB_TARBALL} does not exist")
    endif()
    file(COPY_FILE ${QV_GUIDOLIB_TARBALL} ${qv_guido_tgz})
  else()
    find_program(QV_NPM npm)
    if(NOT QV_NPM)
      message(FATAL_ERROR "The notation engine is fetched with npm, which is not installed "
                          "(scripts/setup installs it), or pass -DQV_GUIDOLIB_TARBALL=<copy of the .tgz>")
    endif()
    message(STATUS "Fetching @grame/guidolib@${QV_GUIDOLIB_VERSION} with npm")
    execute_process(COMMAND ${QV_NPM} pack @grame/guidolib@${QV_GUIDOLIB_VERSION} --loglevel error
                    WORKING_DIRECTORY ${qv_guido_fetch} TIMEOUT 300
                    RESULT_VARIABLE result OUTPUT_QUIET ERROR_VARIABLE npm_error)
    if(NOT result EQUAL 0 OR NOT EXISTS ${qv_guido_tgz})
      message(FATAL_ERROR "Could not fetch @grame/guidolib@${QV_GUIDOLIB_VERSION} with npm (${result}): "
                          "${npm_error}\nPass -DQV_GUIDOLIB_TARBALL=<copy of the .tgz> to build without the registry.")
    endif()
  endif()
  qv_guido_check_tarball(${qv_guido_tgz} qv_guido_ok)
  if(NOT qv_guido_ok)
    file(REMOVE ${qv_guido_tgz})
    message(FATAL_ERROR "grame-guidolib-${QV_GUIDOLIB_VERSION}.tgz does not match its pinned integrity: refused")
  endif()
  file(REMOVE_RECURSE ${qv_guido_fetch}/package)
endif()
if(NOT EXISTS ${qv_guido_fetch}/package/libGUIDOEngine.wasm)
  file(ARCHIVE_EXTRACT INPUT ${qv_guido_tgz} DESTINATION ${qv_guido_fetch})
endif()
set(QV_GUIDOLIB_DIR ${qv_guido_fetch}/package)

# wasm2c and its runtime source (Debian wabt).
find_program(QV_WASM2C wasm2c)
if(NOT QV_WASM2C)
  message(FATAL_ERROR "wasm2c not found: install Debian's wabt ${QV_WASM2C_VERSION} (scripts/setup does)")
endif()
execute_process(COMMAND ${QV_WASM2C} --version OUTPUT_VARIABLE wasm2c_version OUTPUT_STRIP_TRAILING_WHITESPACE)
if(NOT wasm2c_version STREQUAL QV_WASM2C_VERSION)
  message(FATAL_ERROR "wasm2c ${wasm2c_version} found; the engine glue is written for ${QV_WASM2C_VERSION}")
endif()
find_path(QV_WASM_RT_SOURCE_DIR wasm-rt-impl.c PATHS /usr/share/wabt/wasm2c /usr/src/wasm2c NO_DEFAULT_PATH)
find_path(QV_WASM_RT_INCLUDE_DIR wasm-rt.h PATHS /usr/share/wabt/wasm2c /usr/src/wasm2c /usr/include NO_DEFAULT_PATH)
if(NOT QV_WASM_RT_SOURCE_DIR OR NOT QV_WASM_RT_INCLUDE_DIR)
  message(FATAL_ERROR "wabt's wasm2c runtime source (wasm-rt-impl.c, wasm-rt.h) not found")
endif()

# One translation per machine, at one absolute path, written atomically (folder renamed into place).
if(DEFINED ENV{XDG_CACHE_HOME} AND NOT "$ENV{XDG_CACHE_HOME}" STREQUAL "")
  set(qv_cache_home $ENV{XDG_CACHE_HOME})
else()
  set(qv_cache_home $ENV{HOME}/.cache)
endif()
set(QV_GUIDO_C_DIR ${qv_cache_home}/quorvenda/guidolib-${QV_GUIDOLIB_VERSION}-wasm2c-${QV_WASM2C_VERSION}
    CACHE PATH "Where the translated engine is written (one place shared by all build folders)")
file(SHA256 ${QV_GUIDOLIB_DIR}/libGUIDOEngine.wasm qv_wasm_sha)
set(qv_guido_c ${QV_GUIDO_C_DIR}/${qv_wasm_sha}/guido.c)
if(NOT EXISTS ${qv_guido_c})
  string(RANDOM LENGTH 12 qv_tmp)
  set(tmp ${QV_GUIDO_C_DIR}/tmp-${qv_tmp})
  file(MAKE_DIRECTORY ${tmp})
  execute_process(COMMAND ${QV_WASM2C} ${QV_GUIDOLIB_DIR}/libGUIDOEngine.wasm -n guido -o ${tmp}/guido.c
                  RESULT_VARIABLE result ERROR_VARIABLE wasm2c_error)
  if(NOT result EQUAL 0)
    file(REMOVE_RECURSE ${tmp})
    message(FATAL_ERROR "wasm2c failed on libGUIDOEngine.wasm: ${wasm2c_error}")
  endif()
  file(RENAME ${tmp} ${QV_GUIDO_C_DIR}/${qv_wasm_sha}
       RESULT rename_result)  # fails when the folder exists (rename never replaces a full folder)
  file(REMOVE_RECURSE ${tmp})  # another configure got there first: its copy is the same
endif()

# The fixed compile: gcc whatever the build's compiler, no sanitizers, no debug information (so
# the build folder never enters the hash), the runtime without its signal handlers (a plug-in
# must not take SIGSEGV from its host): bounds are checked in the code instead.
find_program(QV_GUIDO_CC NAMES gcc REQUIRED)
set(qv_guido_flags -O1 -w -g0 -fPIC -fvisibility=hidden -DWASM_RT_MEMCHECK_SIGNAL_HANDLER=0
    -I${QV_WASM_RT_INCLUDE_DIR} -I${QV_WASM_RT_SOURCE_DIR})
set(qv_guido_launcher "")
if(QV_CCACHE)
  set(qv_guido_launcher ${PROJECT_BINARY_DIR}/ccache-launch)
endif()
set(qv_guido_objects "")
foreach(source ${qv_guido_c} ${QV_WASM_RT_SOURCE_DIR}/wasm-rt-impl.c)
  get_filename_component(name ${source} NAME_WE)
  set(object ${PROJECT_BINARY_DIR}/guidolib/${name}.o)
  add_custom_command(OUTPUT ${object}
    COMMAND ${qv_guido_launcher} ${QV_GUIDO_CC} ${qv_guido_flags} -c ${source} -o ${object}
    DEPENDS ${source} COMMENT "Compiling the notation engine's ${name}.c (once per machine through ccache)"
    VERBATIM)
  list(APPEND qv_guido_objects ${object})
endforeach()
add_library(qv_guido_wasm STATIC ${qv_guido_objects})
set_target_properties(qv_guido_wasm PROPERTIES LINKER_LANGUAGE C)
target_include_directories(qv_guido_wasm INTERFACE ${QV_GUIDO_C_DIR}/${qv_wasm_sha} ${QV_WASM_RT_INCLUDE_DIR}
                           ${QV_WASM_RT_SOURCE_DIR})
target_compile_definitions(qv_guido_wasm INTERFACE WASM_RT_MEMCHECK_SIGNAL_HANDLER=0)
