# Runs PROGRAM (under EMULATOR, when set) with ARGUMENTS ("^^"-separated) and expects exactly
# ERRORS on standard error, nothing on standard output, and the exit status STATUS.
cmake_minimum_required(VERSION 3.25)
string(REPLACE "^^" ";" arguments "${ARGUMENTS}")
execute_process(COMMAND ${EMULATOR} ${PROGRAM} ${arguments}
                OUTPUT_VARIABLE output ERROR_VARIABLE errors RESULT_VARIABLE status)
if(NOT output STREQUAL "")
  message(FATAL_ERROR "${PROGRAM} ${arguments}: standard output should be empty\n[${output}]")
endif()
if(NOT errors STREQUAL ERRORS)
  message(FATAL_ERROR "${PROGRAM} ${arguments}: standard error\n[${errors}]\nexpected\n[${ERRORS}]")
endif()
if(NOT status STREQUAL STATUS)
  message(FATAL_ERROR "${PROGRAM} ${arguments}: exit status ${status}, expected ${STATUS}")
endif()
