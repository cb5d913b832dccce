# 32-bit ARM as Debian's armhf port has it: ARMv7-A, VFPv3-D16, Thumb-2, the hard-float
# procedure-call standard (floating-point arguments in VFP registers); Debian's cross
# toolchain and its C library under /usr/arm-linux-gnueabihf. The flags are the cross GCC's
# defaults, written out for clang, whose own differ.
set(CMAKE_SYSTEM_PROCESSOR armv7-a)
set(SUITE_TRIPLE arm-linux-gnueabihf)
set(CMAKE_C_FLAGS_INIT "-march=armv7-a -mfpu=vfpv3-d16 -mfloat-abi=hard -mthumb")
set(CMAKE_CXX_FLAGS_INIT "-march=armv7-a -mfpu=vfpv3-d16 -mfloat-abi=hard -mthumb")
include(${CMAKE_CURRENT_LIST_DIR}/gnu_cross.cmake)
