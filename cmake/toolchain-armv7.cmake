# ARMv7-A, VFPv3-D16, base (soft-float) procedure-call standard, on the GNU cross toolchain's
# C library under /usr/arm-linux-gnueabi: arm-linux-gnueabi-gcc, or clang, which finds the
# same installation through its target. The configuration (CMakePresets.json) names the
# compilers; the GNU cross compiler is the default.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR armv7-a)
if(NOT CMAKE_C_COMPILER)
  set(CMAKE_C_COMPILER arm-linux-gnueabi-gcc)
  set(CMAKE_CXX_COMPILER arm-linux-gnueabi-g++)
endif()
# Read by clang only.
set(CMAKE_C_COMPILER_TARGET arm-linux-gnueabi)
set(CMAKE_CXX_COMPILER_TARGET arm-linux-gnueabi)
set(CMAKE_ASM_COMPILER_TARGET arm-linux-gnueabi)
set(CMAKE_C_FLAGS_INIT "-march=armv7-a -mfpu=vfpv3-d16 -mfloat-abi=softfp")
set(CMAKE_CXX_FLAGS_INIT "-march=armv7-a -mfpu=vfpv3-d16 -mfloat-abi=softfp")
set(CMAKE_FIND_ROOT_PATH /usr/arm-linux-gnueabi)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
# The checks of the objects' shape read GNU objdump's output, whichever compiler built them.
set(CMAKE_OBJDUMP arm-linux-gnueabi-objdump CACHE FILEPATH "GNU objdump for ARM")
set(SUITE_TARGET armv7)
set(SUITE_EMULATOR_COMMAND qemu-arm -L /usr/arm-linux-gnueabi)
