# 64-bit RISC-V, RV64GC (no vector extension), on Debian's cross toolchain and its C library
# under /usr/riscv64-linux-gnu.
set(CMAKE_SYSTEM_PROCESSOR riscv64)
set(SUITE_TRIPLE riscv64-linux-gnu)
include(${CMAKE_CURRENT_LIST_DIR}/gnu_cross.cmake)
