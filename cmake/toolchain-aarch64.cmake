# 64-bit ARM, ARMv8-A, on Debian's cross toolchain and its C library under
# /usr/aarch64-linux-gnu.
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(SUITE_TRIPLE aarch64-linux-gnu)
include(${CMAKE_CURRENT_LIST_DIR}/gnu_cross.cmake)
