# 32-bit MIPS, little-endian, MIPS32 release 2 with the o32 ABI, on Debian's cross toolchain
# and its C library under /usr/mipsel-linux-gnu.
set(CMAKE_SYSTEM_PROCESSOR mipsel)
set(SUITE_TRIPLE mipsel-linux-gnu)
include(${CMAKE_CURRENT_LIST_DIR}/gnu_cross.cmake)
