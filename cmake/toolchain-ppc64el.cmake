# 64-bit POWER, little-endian, POWER8 on (VSX), with the ELFv2 ABI, on Debian's cross
# toolchain and its C library under /usr/powerpc64le-linux-gnu.
set(CMAKE_SYSTEM_PROCESSOR ppc64le)
set(SUITE_TRIPLE powerpc64le-linux-gnu)
include(${CMAKE_CURRENT_LIST_DIR}/gnu_cross.cmake)
