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

# zeph_traced_program(target LIBRARY lib [ROOT dir] [FILES file...]): links the program with
# the library and generates its tables; FILES, relative to ROOT (by default the current
# source directory), are the program's own traced sources.
function(zeph_traced_program target)
  cmake_parse_arguments(arg "" "LIBRARY;ROOT" "FILES" ${ARGN})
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
endfunction()
