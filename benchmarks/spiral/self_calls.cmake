# Counts, in the disassembly of PROGRAM, the calls each recursive function makes to itself;
# EXPECTED is "name=count^^...". A tail call turned into a jump, or a function inlined into
# itself, changes the count.
execute_process(COMMAND ${OBJDUMP} -d -C --no-show-raw-insn ${PROGRAM}
                OUTPUT_VARIABLE disassembly RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${OBJDUMP} -d ${PROGRAM} failed")
endif()
string(REPLACE "^^" ";" expected "${EXPECTED}")
# On 64-bit POWER a call from within the program enters a function past the two instructions
# that set up its TOC pointer: at its local entry point, 8 bytes in.
set(local_entry "")
if(disassembly MATCHES "file format elf64-powerpc")
  set(local_entry "(\\+0x8)?")
endif()
foreach(entry IN LISTS expected)
  string(REPLACE "=" ";" entry "${entry}")
  list(GET entry 0 name)
  list(GET entry 1 count)
  # The function's own label, "ADDRESS <name(...)>:", not a call to it from code before it.
  string(REGEX MATCH "\n[0-9a-f]+ <${name}\\([^\n]*>:\n" label "${disassembly}")
  set(start -1)
  if(label)
    string(FIND "${disassembly}" "${label}" start)
  endif()
  if(start EQUAL -1)
    message(FATAL_ERROR "${PROGRAM}: no function ${name}")
  endif()
  string(SUBSTRING "${disassembly}" ${start} -1 rest)
  string(FIND "${rest}" "\n\n" end)
  string(SUBSTRING "${rest}" 0 ${end} body)
  # A call to the function's entry, by the call instruction of x86 (calll and callq as LLVM's
  # objdump writes them), ARM (bl, or blx to the other instruction set), POWER, RISC-V (jal,
  # or jalr after auipc), MIPS (jal, jalr, or bal where the linker relaxed a jalr through the
  # GOT) or IBM Z; elsewhere than on POWER "<name(...)+0x8>" is a call that reads the program
  # counter.
  string(REGEX MATCHALL "(call[lq]?|blx?|bal|jalr?|brasl)[ \t][^\n]*<${name}\\([^)\n]*\\)${local_entry}>"
         calls "${body}")
  list(LENGTH calls found)
  if(NOT found EQUAL count)
    message(FATAL_ERROR "${name} calls itself ${found} times, expected ${count}:\n${body}")
  endif()
endforeach()
