# The shape of the delivered objects, read with the cross objdump: one section per function in
# the module's order, forwarders of a single branch, a copysignl without floating-point
# instructions, a hidden __libm_hexval with nothing else exported, and a check program whose
# entry points are defined by our objects.

cmake_minimum_required(VERSION 3.25)
set(entries copysignl fmaxl fmodl fminl ilogbl llrintl lrintl llroundl lroundl modfl
            nexttowardf powl roundl sincosl tgammal expl exp2l logl log2l)
set(forwarders fmaxl=fmax fmodl=fmod fminl=fmin ilogbl=ilogb llrintl=llrint lrintl=lrint
               llroundl=llround lroundl=lround powl=pow roundl=round sincosl=sincos
               tgammal=tgamma expl=exp exp2l=exp2 logl=log log2l=log2)
set(problems "")

function(objdump file option)
  execute_process(COMMAND ${OBJDUMP} ${option} ${file}
                  OUTPUT_VARIABLE text RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "${OBJDUMP} ${option} ${file} failed")
  endif()
  string(REPLACE ";" "," text "${text}")
  string(REPLACE "\n" ";" lines "${text}")
  set(lines "${lines}" PARENT_SCOPE)
endfunction()

# exported: "name section visibility" for each defined symbol of global or weak binding;
# functions: "name section" for each defined function, local ones included.
function(read_symbols file)
  objdump(${file} -t)
  set(exported "")
  set(functions "")
  foreach(line IN LISTS lines)
    set(visibilities "\\.hidden |\\.protected |\\.internal ")
    if(NOT line MATCHES
       "^[0-9a-f]+ ([lgu! ])([w ])....(.) ([^\t]+)\t[0-9a-f]+ +(${visibilities})?(.+)$")
      continue()
    endif()
    set(binding "${CMAKE_MATCH_1}${CMAKE_MATCH_2}")
    set(type "${CMAKE_MATCH_3}")
    set(section "${CMAKE_MATCH_4}")
    set(name "${CMAKE_MATCH_6}")
    string(REGEX REPLACE "[. ]" "" visibility "${CMAKE_MATCH_5}")
    if(section STREQUAL "*UND*")
      continue()
    endif()
    if(type STREQUAL "F")
      list(APPEND functions "${name} ${section}")
    endif()
    if(binding MATCHES "[guw]")
      if(visibility STREQUAL "")
        set(visibility default)
      endif()
      list(APPEND exported "${name} ${section} ${visibility}")
    endif()
  endforeach()
  set(exported "${exported}" PARENT_SCOPE)
  set(functions "${functions}" PARENT_SCOPE)
endfunction()

# sections: the code sections in file order; for each, code_<section> lists its instructions
# as "offset encoding mnemonic" and relocations_<section> its relocations as
# "offset type symbol".
function(read_code file)
  objdump(${file} -dr)
  set(sections "")
  foreach(line IN LISTS lines)
    if(line MATCHES "^Disassembly of section (.+):$")
      set(section ${CMAKE_MATCH_1})
      list(APPEND sections ${section})
      set(code_${section} "")
      set(relocations_${section} "")
    elseif(line MATCHES "^ +([0-9a-f]+):\t([0-9a-f ]+)\t([^\t]+)")
      string(STRIP "${CMAKE_MATCH_2}" encoding)
      string(REPLACE " " "" encoding "${encoding}")
      list(APPEND code_${section} "${CMAKE_MATCH_1} ${encoding} ${CMAKE_MATCH_3}")
    elseif(line MATCHES "^\t+([0-9a-f]+): (R_[A-Z0-9_]+)\t(.+)$")
      list(APPEND relocations_${section} "${CMAKE_MATCH_1} ${CMAKE_MATCH_2} ${CMAKE_MATCH_3}")
    endif()
  endforeach()
  set(sections "${sections}" PARENT_SCOPE)
  foreach(section IN LISTS sections)
    set(code_${section} "${code_${section}}" PARENT_SCOPE)
    set(relocations_${section} "${relocations_${section}}" PARENT_SCOPE)
  endforeach()
endfunction()

read_symbols(${WIDEMATH})
set(expected "")
foreach(name IN LISTS entries)
  list(APPEND expected "${name} .text.${name} default")
endforeach()
list(SORT exported)
list(SORT expected)
if(NOT exported STREQUAL expected)
  list(APPEND problems "widemath.o exports [${exported}], expected [${expected}]")
endif()

read_code(${WIDEMATH})
list(TRANSFORM entries PREPEND .text. OUTPUT_VARIABLE expected)
if(NOT sections STREQUAL expected)
  list(APPEND problems "widemath.o has the code sections [${sections}], expected [${expected}]")
endif()

foreach(pair IN LISTS forwarders)
  string(REPLACE "=" ";" pair ${pair})
  list(GET pair 0 name)
  list(GET pair 1 target)
  set(code "${code_.text.${name}}")
  set(relocations "${relocations_.text.${name}}")
  if(NOT code MATCHES "^0 [0-9a-f]+ b$" OR NOT relocations STREQUAL "0 R_ARM_JUMP24 ${target}")
    list(APPEND problems "${name} is not one branch to ${target}: [${code}] [${relocations}]")
  endif()
endforeach()

set(relocations "${relocations_.text.modfl}")
if(NOT relocations MATCHES "^[0-9a-f]+ R_ARM_CALL modf$")
  list(APPEND problems "modfl does not just call modf: [${relocations}]")
endif()

# The tail branch must be the last instruction, after the rounding of y.
set(code "${code_.text.nexttowardf}")
set(relocations "${relocations_.text.nexttowardf}")
list(GET code -1 last)
string(REGEX REPLACE " .*" "" last_offset "${last}")
if(NOT last MATCHES " b$" OR NOT relocations STREQUAL "${last_offset} R_ARM_JUMP24 nextafterf")
  list(APPEND problems
       "nexttowardf does not end in a branch to nextafterf: [${code}] [${relocations}]")
endif()

# In ARM state every VFP instruction is a coprocessor instruction of coprocessor 10 or 11
# (bits 27-24 are 1100, 1101 or 1110 and bits 11-8 are 1010 or 1011), and every Advanced SIMD
# instruction lies in the unconditional space starting 1111 001 or 1111 0100. Unified syntax
# names all of them with a leading v. A call could hide the operation elsewhere.
set(code "${code_.text.copysignl}")
set(relocations "${relocations_.text.copysignl}")
if(NOT relocations STREQUAL "")
  list(APPEND problems "copysignl refers to other code: [${relocations}]")
endif()
foreach(instruction IN LISTS code)
  if(NOT instruction MATCHES "^[0-9a-f]+ ([0-9a-f]+) (.+)$")
    list(APPEND problems "copysignl: unreadable instruction [${instruction}]")
    continue()
  endif()
  set(encoding ${CMAKE_MATCH_1})
  set(mnemonic ${CMAKE_MATCH_2})
  if(NOT encoding MATCHES "^[0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f][0-9a-f]$")
    list(APPEND problems "copysignl is not ARM code: [${instruction}]")
  elseif(encoding MATCHES "^.[cde]...[ab]" OR encoding MATCHES "^f[234]" OR mnemonic MATCHES "^v")
    list(APPEND problems "copysignl has a floating-point instruction: [${instruction}]")
  endif()
endforeach()

read_symbols(${HEXVAL})
if(NOT exported STREQUAL "__libm_hexval .text.__libm_hexval hidden")
  list(APPEND problems
       "hexval.o exports [${exported}], expected [__libm_hexval .text.__libm_hexval hidden]")
endif()
read_code(${HEXVAL})
if(NOT sections STREQUAL ".text.__libm_hexval")
  list(APPEND problems
       "hexval.o has the code sections [${sections}], expected [.text.__libm_hexval]")
endif()

# The check program links our objects ahead of the C library's libm, which exports the same
# names: each entry point must be a function of the program's own code (where only our
# objects define them), not one imported from libm.so.6.
read_symbols(${CHECK})
foreach(name IN LISTS entries ITEMS __libm_hexval)
  if(NOT "${name} .text" IN_LIST functions)
    list(APPEND problems "the check program does not define ${name} in its own code")
  endif()
endforeach()

if(problems)
  list(JOIN problems "\n" report)
  message(FATAL_ERROR "${report}")
endif()
