# planted_foreign_calls(library): the program of planted_foreign_calls.cpp on a library of the
# register scheme, linked with its map and left unchecked, and the test that runs the check on
# it expecting exactly the planted calls. Used in this machine's tree and the other targets'.
function(planted_foreign_calls library)
  set(here ${PROJECT_SOURCE_DIR}/tests/runtime)
  add_library(planted_foreign SHARED ${here}/planted_foreign.c)
  add_executable(planted_foreign_calls ${here}/planted_foreign_calls.cpp
                                       ${here}/planted_entry_calls.c)
  zeph_traced_program(planted_foreign_calls LIBRARY ${library} ROOT ${PROJECT_SOURCE_DIR}
                      FILES tests/runtime/planted_foreign_calls.cpp NO_FOREIGN_CHECK)
  target_link_libraries(planted_foreign_calls PRIVATE planted_foreign)
  zeph_foreign_calls_command(planted_foreign_calls ${library} check)
  add_test(NAME foreign_calls.sees_each_kind_of_call
           COMMAND ${check} --expect planted_plt_call --expect planted_got_call
                   --expect planted_register_pointer_call --expect planted_memory_pointer_call
                   --expect planted_entry_call $<TARGET_FILE:planted_foreign_calls>)
endfunction()
