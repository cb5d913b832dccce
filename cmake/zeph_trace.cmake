# Trace tables: every traced target compiles against a table of its markers, and every
# program gets the `__src` and `trace` tables of all the sources it is built from.

# zeph_traced_library(target [ROOT dir] FILES file...): the files, relative to ROOT (by
# default the current source directory), hold the target's markers; dumps show these paths. They are scanned in this order, before any program's
# own files, so a program's tables keep the codes the library was compiled with.
function(zeph_traced_library target)
  cmake_parse_arguments(arg "" "ROOT" "FILES" ${ARGN})
  if(NOT arg_ROOT)
    set(arg_ROOT ${CMAKE_CURRENT_SOURCE_DIR})
  endif()
  set(gen ${CMAKE_BINARY_DIR}/zeph/${target})
  set(arguments @${arg_ROOT} ${arg_FILES})
  list(TRANSFORM arg_FILES PREPEND ${arg_ROOT}/ OUTPUT_VARIABLE depends)
  add_custom_command(
    OUTPUT ${gen}/zeph_positions.h
    COMMAND ${CMAKE_COMMAND} -E make_directory ${gen}
    COMMAND zeph_tables ${gen}/zeph_positions.h -- ${arguments}
    DEPENDS zeph_tables ${depends}
    COMMENT "Trace positions of ${target}")
  target_sources(${target} PRIVATE ${gen}/zeph_positions.h)
  target_include_directories(${target} PRIVATE ${gen})
  set_target_properties(${target} PROPERTIES ZEPH_ARGUMENTS "${arguments}"
                                             ZEPH_DEPENDS "${depends}")
endfunction()

# zeph_traced_program(target LIBRARY lib [ROOT dir] [FILES file...] [NO_FOREIGN_CHECK]): links
# the program with the library and generates its tables; FILES, relative to ROOT (by default
# the current source directory), are the program's own traced sources. On the register scheme
# the program is checked once linked (zeph_check_foreign_calls); NO_FOREIGN_CHECK leaves out
# the check, for a test or a benchmark whose untraced parts call foreign code freely.
function(zeph_traced_program target)
  cmake_parse_arguments(arg "NO_FOREIGN_CHECK" "LIBRARY;ROOT" "FILES" ${ARGN})
  if(NOT arg_ROOT)
    set(arg_ROOT ${CMAKE_CURRENT_SOURCE_DIR})
  endif()
  get_target_property(lib_arguments ${arg_LIBRARY} ZEPH_ARGUMENTS)
  get_target_property(lib_depends ${arg_LIBRARY} ZEPH_DEPENDS)
  set(gen ${CMAKE_BINARY_DIR}/zeph/${target})
  set(arguments ${lib_arguments})
  set(depends ${lib_depends})
  if(arg_FILES)
    list(APPEND arguments @${arg_ROOT} ${arg_FILES})
    list(TRANSFORM arg_FILES PREPEND ${arg_ROOT}/ OUTPUT_VARIABLE own)
    list(APPEND depends ${own})
  endif()
  add_custom_command(
    OUTPUT ${gen}/zeph_positions.h ${gen}/zeph_tables.cpp
    COMMAND ${CMAKE_COMMAND} -E make_directory ${gen}
    COMMAND zeph_tables ${gen}/zeph_positions.h ${gen}/zeph_tables.cpp -- ${arguments}
    DEPENDS zeph_tables ${depends}
    COMMENT "Trace tables of ${target}")
  target_sources(${target} PRIVATE ${gen}/zeph_positions.h ${gen}/zeph_tables.cpp)
  target_include_directories(${target} BEFORE PRIVATE ${gen})
  target_link_libraries(${target} PRIVATE ${arg_LIBRARY})
  get_target_property(checked ${arg_LIBRARY} ZEPH_CHECKED)
  if(checked AND NOT arg_NO_FOREIGN_CHECK)
    zeph_check_foreign_calls(${target} ${arg_LIBRARY})
  endif()
endfunction()

# On the register scheme the chain lives in a register that code built without the scheme (the
# C library, C files, other libraries) may use until it returns. So once the program is linked,
# runtime/foreign_calls.py reads it whole and refuses it, removing it and naming each place by
# file and line, when traced code and such code meet other than through FOREIGN and
# FOREIGN_ENTRY (the script says each way it sees). The linker's map tells which code was built
# with the scheme. The line tables the library added for the report
# are taken out of the program once it passes, and so are the lists of the runtime's places the
# check reads.
function(zeph_check_foreign_calls target library)
  zeph_foreign_calls_command(${target} ${library} command)
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND ${command} --remove-refused $<TARGET_FILE:${target}>
    COMMAND ${CMAKE_OBJCOPY} --remove-section .zeph_register_code --remove-section .zeph_entries
            $<TARGET_FILE:${target}>
    VERBATIM)
  get_target_property(added_lines ${library} ZEPH_ADDED_LINES)
  if(added_lines)
    add_custom_command(TARGET ${target} POST_BUILD
      COMMAND ${CMAKE_OBJCOPY} --strip-debug $<TARGET_FILE:${target}>
      VERBATIM)
  endif()
endfunction()

# zeph_foreign_calls_command(target library variable): links the program with a map, and sets
# the variable to the command that checks it, all but the program's path.
function(zeph_foreign_calls_command target library variable)
  set(map ${CMAKE_BINARY_DIR}/zeph/${target}/${target}.map)
  target_link_options(${target} PRIVATE "LINKER:-Map=${map}")
  get_target_property(python ${library} ZEPH_PYTHON)
  set(${variable} ${python} ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/../runtime/foreign_calls.py
                  --objdump ${CMAKE_OBJDUMP} --addr2line ${CMAKE_ADDR2LINE} --map ${map}
      PARENT_SCOPE)
endfunction()
