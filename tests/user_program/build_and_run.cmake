# cmake -DSUITE_ROOT=... -DWORK=... -DCXX=... -P build_and_run.cmake: configures, builds and
# runs the program of tests/user_program in WORK with the C++ compiler CXX, and checks its
# output.
file(REMOVE_RECURSE ${WORK})
execute_process(COMMAND ${CMAKE_COMMAND} -G Ninja -S ${SUITE_ROOT}/tests/user_program -B ${WORK}
                        -DSUITE_ROOT=${SUITE_ROOT} -DCMAKE_BUILD_TYPE=Release
                        -DCMAKE_CXX_COMPILER=${CXX}
                RESULT_VARIABLE status OUTPUT_VARIABLE log ERROR_VARIABLE log)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "configuring failed:\n${log}")
endif()
execute_process(COMMAND ${CMAKE_COMMAND} --build ${WORK}
                RESULT_VARIABLE status OUTPUT_VARIABLE log ERROR_VARIABLE log)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "building failed:\n${log}")
endif()
execute_process(COMMAND ${WORK}/sum RESULT_VARIABLE status OUTPUT_VARIABLE out)
set(expected "Build Small\nBuild Small\nBuild Big\n4611686018427387904\ndone\n")
if(NOT status EQUAL 0 OR NOT out STREQUAL expected)
  message(FATAL_ERROR "status ${status}, output:\n${out}\nexpected:\n${expected}")
endif()
file(REMOVE_RECURSE ${WORK})
