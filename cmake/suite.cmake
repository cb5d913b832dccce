# Build rules shared by every directory.

# The command that runs the target's programs here, for the tests: the one given as
# CMAKE_CROSSCOMPILING_EMULATOR (a run-under command such as "qemu-i386 -cpu pentium3" or
# "valgrind -q"), or, when none is given, the target's emulator if this machine cannot run
# its programs. It becomes every test's launcher through CMAKE_CROSSCOMPILING_EMULATOR.
# A word of the command may hold an escaped ";" ("sh;-c;ulimit -c 0\; exec ..."): the list
# is copied quoted, so that the escape stays until the list is expanded into a command.
function(suite_find_emulator)
  set(SUITE_EMULATOR "" PARENT_SCOPE)
  if(CMAKE_CROSSCOMPILING_EMULATOR)
    message(STATUS "${SUITE_TARGET} programs run under ${CMAKE_CROSSCOMPILING_EMULATOR}")
    set(SUITE_EMULATOR "${CMAKE_CROSSCOMPILING_EMULATOR}" PARENT_SCOPE)
    return()
  endif()
  if(NOT CMAKE_CROSSCOMPILING)
    return()
  endif()
  set(probe_dir ${CMAKE_BINARY_DIR}/probe)
  file(WRITE ${probe_dir}/probe.c "int main(void) { return 0; }\n")
  try_compile(built ${probe_dir}/out SOURCES ${probe_dir}/probe.c
              COPY_FILE ${probe_dir}/probe_exe)
  if(built)
    execute_process(COMMAND ${probe_dir}/probe_exe RESULT_VARIABLE native_result
                    OUTPUT_QUIET ERROR_QUIET)
    if(native_result EQUAL 0)
      message(STATUS "${SUITE_TARGET} programs run natively")
      return()
    endif()
  endif()
  message(STATUS "${SUITE_TARGET} programs run under ${SUITE_EMULATOR_COMMAND}")
  set(SUITE_EMULATOR ${SUITE_EMULATOR_COMMAND} PARENT_SCOPE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${SUITE_EMULATOR_COMMAND} PARENT_SCOPE)
endfunction()

# A deliverable program: C++ without the C++ runtime, linked like a C program so that it
# needs only the C libraries, and placed at the top of the build tree.
function(suite_program target)
  target_compile_options(${target} PRIVATE
    $<$<COMPILE_LANGUAGE:CXX>:-fno-exceptions -fno-rtti -fno-threadsafe-statics
                               -fno-asynchronous-unwind-tables>)
  set_target_properties(${target} PROPERTIES
    LINKER_LANGUAGE C
    RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR})
  target_link_options(${target} PRIVATE -Wl,--as-needed)
endfunction()

# A test that runs a program with arguments and compares its standard output byte for byte
# and its exit status: suite_program_case(NAME program "args;..." "expected output" status
# [stderr]), where the optional stderr, "empty" or "nonempty", checks standard error too.
function(suite_program_case name program arguments expected status)
  set(errors "")
  if(ARGC GREATER 5)
    set(errors "${ARGV5}")
  endif()
  string(REPLACE ";" "^^" arguments "${arguments}")
  add_test(NAME ${name}
           COMMAND ${CMAKE_COMMAND}
                   "-DPROGRAM=$<TARGET_FILE:${program}>"
                   "-DEMULATOR=${SUITE_EMULATOR}"
                   "-DARGUMENTS=${arguments}"
                   "-DEXPECTED=${expected}"
                   "-DSTATUS=${status}"
                   "-DERRORS=${errors}"
                   -P ${PROJECT_SOURCE_DIR}/cmake/program_case.cmake)
endfunction()

# suite_needed_libraries(program library...): the program's dynamic section names exactly these
# libraries. Sanitizer builds link their run-time libraries in, so the test is left out there.
function(suite_needed_libraries program)
  if(SUITE_SANITIZE)
    return()
  endif()
  string(REPLACE ";" "^^" libraries "${ARGN}")
  add_test(NAME ${program}.needed
           COMMAND ${CMAKE_COMMAND} "-DREADELF=${CMAKE_READELF}"
                   "-DPROGRAM=$<TARGET_FILE:${program}>" "-DEXPECTED=${libraries}"
                   -P ${PROJECT_SOURCE_DIR}/cmake/needed.cmake)
endfunction()
