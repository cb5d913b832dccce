# Runs one program case (see suite_program_case) and fails on any difference.
string(REPLACE "^^" ";" arguments "${ARGUMENTS}")
execute_process(COMMAND ${EMULATOR} ${PROGRAM} ${arguments}
                OUTPUT_VARIABLE output ERROR_VARIABLE errors RESULT_VARIABLE status)
if(NOT output STREQUAL EXPECTED)
  message(FATAL_ERROR "${PROGRAM} ${arguments}: standard output\n[${output}]\nexpected\n[${EXPECTED}]")
endif()
if(NOT status STREQUAL STATUS)
  message(FATAL_ERROR "${PROGRAM} ${arguments}: exit status ${status}, expected ${STATUS}\n${errors}")
endif()
