# Runs PROGRAM, built for this target, under EMULATOR when set, and REFERENCE, the same program
# built for x86-64, here; both with ARGUMENTS and the environment SETTINGS ("^^"-separated
# NAME=VALUE), and with PRELOAD and REFERENCE_PRELOAD, when given, preloaded into each. Fails
# unless both end with exit status STATUS and write the same bytes on standard output. qemu
# takes the preload for its guest alone through QEMU_SET_ENV.
cmake_minimum_required(VERSION 3.25)
if(NOT EXISTS "${REFERENCE}")
  message(FATAL_ERROR "No x86-64 program ${REFERENCE} to compare with: ./suite test builds "
                      "the x86-64 tree with its tests, or set SUITE_REFERENCE_TREE")
endif()
string(REPLACE "^^" ";" arguments "${ARGUMENTS}")
string(REPLACE "^^" ";" settings "${SETTINGS}")
foreach(setting IN LISTS settings)
  string(REGEX MATCH "^([^=]+)=(.*)$" matched "${setting}")
  set(ENV{${CMAKE_MATCH_1}} "${CMAKE_MATCH_2}")
endforeach()
string(RANDOM LENGTH 16 tag)

# The output of the command in the list variable `command`, in hex, and its exit status. The
# list comes by name: passed as arguments, a word of the emulator with an escaped ";" in it
# would come apart.
function(run_program name command)
  set(file "${CMAKE_CURRENT_BINARY_DIR}/same_output_${tag}.out")
  execute_process(COMMAND ${${command}} ${arguments} OUTPUT_FILE ${file} ERROR_VARIABLE errors
                  RESULT_VARIABLE status)
  file(READ ${file} output_hex HEX)
  file(READ ${file} output)
  file(REMOVE ${file})
  set(${name}_hex "${output_hex}" PARENT_SCOPE)
  set(${name}_text "${output}" PARENT_SCOPE)
  set(${name}_status "${status}" PARENT_SCOPE)
  set(${name}_errors "${errors}" PARENT_SCOPE)
endfunction()

# ld.so splits LD_PRELOAD at blanks, which a checkout's path may hold: a library is named
# alone, and found through LD_LIBRARY_PATH.
set(library_path "$ENV{LD_LIBRARY_PATH}")
if(REFERENCE_PRELOAD)
  get_filename_component(directory "${REFERENCE_PRELOAD}" DIRECTORY)
  get_filename_component(name "${REFERENCE_PRELOAD}" NAME)
  set(ENV{LD_PRELOAD} "${name}")
  set(ENV{LD_LIBRARY_PATH} "${directory}")
endif()
run_program(reference REFERENCE)
unset(ENV{LD_PRELOAD})
set(ENV{LD_LIBRARY_PATH} "${library_path}")
if(PRELOAD)
  get_filename_component(directory "${PRELOAD}" DIRECTORY)
  get_filename_component(name "${PRELOAD}" NAME)
endif()
if(PRELOAD AND EMULATOR)
  set(ENV{QEMU_SET_ENV} "LD_PRELOAD=${name},LD_LIBRARY_PATH=${directory}")
elseif(PRELOAD)
  set(ENV{LD_PRELOAD} "${name}")
  set(ENV{LD_LIBRARY_PATH} "${directory}")
endif()
set(target_command "${EMULATOR}")
list(APPEND target_command "${PROGRAM}")
run_program(target target_command)

if(NOT reference_status STREQUAL STATUS)
  message(FATAL_ERROR "${REFERENCE} ${arguments}: exit status ${reference_status}, expected "
                      "${STATUS}\n${reference_errors}")
endif()
if(NOT target_hex STREQUAL reference_hex)
  message(FATAL_ERROR "${PROGRAM} ${arguments}: standard output differs from x86-64's\n"
                      "[${target_text}]\nx86-64 wrote\n[${reference_text}]")
endif()
if(NOT target_status STREQUAL STATUS)
  message(FATAL_ERROR "${PROGRAM} ${arguments}: exit status ${target_status}, expected ${STATUS}"
                      "\n${target_errors}")
endif()
