# cmake -DSUITE_ROOT=... -DWORK=... -DCXX=... -DPRELOAD=... -P build_and_run.cmake: configures,
# builds and runs the program of tests/user_program in WORK with the C++ compiler CXX, and
# checks its output; interrupted inside its printf (PRELOAD, tests/runtime/interrupt_at.c), its
# report; and, on the register scheme, that the same program calling printf without FOREIGN
# is refused with the call's file and line, and leaves no program behind.
file(REMOVE_RECURSE ${WORK})
execute_process(COMMAND ${CMAKE_COMMAND} -G Ninja -S ${SUITE_ROOT}/tests/user_program -B ${WORK}
                        -DSUITE_ROOT=${SUITE_ROOT} -DCMAKE_BUILD_TYPE=Release
                        -DCMAKE_CXX_COMPILER=${CXX}
                RESULT_VARIABLE status OUTPUT_VARIABLE log ERROR_VARIABLE log)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "configuring failed:\n${log}")
endif()
string(REGEX MATCH "INTZ keeps its trace records by the ([a-z]+) scheme" found "${log}")
set(scheme ${CMAKE_MATCH_1})
execute_process(COMMAND ${CMAKE_COMMAND} --build ${WORK}
                RESULT_VARIABLE status OUTPUT_VARIABLE log ERROR_VARIABLE log)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "building failed:\n${log}")
endif()
execute_process(COMMAND ${WORK}/sum RESULT_VARIABLE status OUTPUT_VARIABLE out)
set(expected "Build Small\nBuild Small\nBuild Big\n4611686018427387904\ndone 1\n")
if(NOT status EQUAL 0 OR NOT out STREQUAL expected)
  message(FATAL_ERROR "status ${status}, output:\n${out}\nexpected:\n${expected}")
endif()

# Interrupted in the C library, with the chain register in its use: the whole chain, from the
# copy FOREIGN published.
execute_process(COMMAND ${CMAKE_COMMAND} -E env LD_PRELOAD=${PRELOAD} INTERRUPT_AT_PRINTF=1
                        ${WORK}/sum
                RESULT_VARIABLE status OUTPUT_VARIABLE out)
string(CONCAT expected
  "Build Small\nBuild Small\nBuild Big\n4611686018427387904\n"
  "\n============== BOTTOM ==============\n"
  "Line #28 Column #5 in SUM (.../sum).\n"
  "  AT(say(\"done\", 1));\n"
  "     ^\n"
  "Line #15 Column #5 in SUM (.../sum).\n"
  "  AT(FOREIGN(std::printf(\"%s %d\\n\", text, n)));\n"
  "     ^\n"
  "================ TOP ===============\n"
  "User interrupt.\n")
if(NOT status EQUAL 1 OR NOT out STREQUAL expected)
  message(FATAL_ERROR "interrupted in printf: status ${status}, output:\n${out}\n"
                      "expected:\n${expected}")
endif()

if(scheme STREQUAL "register")
  execute_process(COMMAND ${CMAKE_COMMAND} --build ${WORK} --target sum_unwrapped
                  RESULT_VARIABLE status OUTPUT_VARIABLE log ERROR_VARIABLE log)
  set(call_site "tests/user_program/sum.cpp:13[^\n]*: [^\n]* calls printf without FOREIGN")
  if(status EQUAL 0 OR NOT log MATCHES "${call_site}" OR EXISTS ${WORK}/sum_unwrapped)
    message(FATAL_ERROR "the unwrapped printf: status ${status}, expected the build to stop at "
                        "the call and leave no program:\n${log}")
  endif()
endif()
file(REMOVE_RECURSE ${WORK})
