# ARMv7-A, VFPv3-D16, base (soft-float) procedure-call standard, on Debian's cross toolchain
# and its C library under /usr/arm-linux-gnueabi.
set(CMAKE_SYSTEM_PROCESSOR armv7-a)
set(SUITE_TRIPLE arm-linux-gnueabi)
set(CMAKE_C_FLAGS_INIT "-march=armv7-a -mfpu=vfpv3-d16 -mfloat-abi=softfp")
set(CMAKE_CXX_FLAGS_INIT "-march=armv7-a -mfpu=vfpv3-d16 -mfloat-abi=softfp")
include(${CMAKE_CURRENT_LIST_DIR}/gnu_cross.cmake)
