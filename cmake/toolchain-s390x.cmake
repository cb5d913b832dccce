# IBM Z from z196 on, big-endian, on Debian's cross toolchain and its C library under
# /usr/s390x-linux-gnu.
set(CMAKE_SYSTEM_PROCESSOR s390x)
set(SUITE_TRIPLE s390x-linux-gnu)
include(${CMAKE_CURRENT_LIST_DIR}/gnu_cross.cmake)
