# 64-bit MIPS, little-endian, MIPS64 release 2 with the n64 ABI, on Debian's cross toolchain
# and its C library under /usr/mips64el-linux-gnuabi64.
set(CMAKE_SYSTEM_PROCESSOR mips64el)
set(SUITE_TRIPLE mips64el-linux-gnuabi64)
include(${CMAKE_CURRENT_LIST_DIR}/gnu_cross.cmake)
