cmake_minimum_required(VERSION 3.20)
# qvtool play renders a module into a float WAV of the song and its tail: it succeeds, reports the
# frames it rendered (on a line of its own: the engine's link diagnostics may come first), and the
# file holds them (44-byte header, 8 bytes a stereo frame).
set(out ${OUTPUT_DIR}/play-${NAME}.wav)
file(REMOVE ${out})
execute_process(COMMAND ${QVTOOL} play ${INPUT} ${out} --rate 22050 RESULT_VARIABLE status OUTPUT_VARIABLE report
                ERROR_VARIABLE err)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "qvtool play failed (${status}): ${err}")
endif()
if(NOT report MATCHES "(^|\n)([0-9]+) frames of song, ([0-9]+) frames of tail")
  message(FATAL_ERROR "unexpected report: ${report}")
endif()
math(EXPR frames "${CMAKE_MATCH_2} + ${CMAKE_MATCH_3}")
file(SIZE ${out} size)
math(EXPR expected "44 + ${frames} * 8")
if(NOT size EQUAL expected OR frames EQUAL 0)
  message(FATAL_ERROR "the WAV holds ${size} bytes for ${frames} frames")
endif()
# A missing input fails with an error line.
execute_process(COMMAND ${QVTOOL} play ${INPUT}.missing ${out} RESULT_VARIABLE status ERROR_VARIABLE err)
if(status EQUAL 0 OR NOT err MATCHES "ERROR: ")
  message(FATAL_ERROR "a missing input must fail with an error line: ${status} ${err}")
endif()
