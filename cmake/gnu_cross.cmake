# A target built by Debian's GNU cross compiler for SUITE_TRIPLE, whose C library is installed
# under /usr/SUITE_TRIPLE: <triple>-gcc by default, or clang, which finds the same
# installation through its target. A toolchain file sets CMAKE_SYSTEM_PROCESSOR and
# SUITE_TRIPLE, then includes this one.
set(CMAKE_SYSTEM_NAME Linux)
if(NOT CMAKE_C_COMPILER)
  set(CMAKE_C_COMPILER ${SUITE_TRIPLE}-gcc)
  set(CMAKE_CXX_COMPILER ${SUITE_TRIPLE}-g++)
endif()
# Read by clang only.
set(CMAKE_C_COMPILER_TARGET ${SUITE_TRIPLE})
set(CMAKE_CXX_COMPILER_TARGET ${SUITE_TRIPLE})
set(CMAKE_ASM_COMPILER_TARGET ${SUITE_TRIPLE})
set(CMAKE_FIND_ROOT_PATH /usr/${SUITE_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
# The checks that read disassembly read GNU objdump's, whichever compiler built the code.
set(CMAKE_OBJDUMP ${SUITE_TRIPLE}-objdump CACHE FILEPATH "GNU objdump for the target")
