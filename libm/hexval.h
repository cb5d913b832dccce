#ifndef LIBM_HEXVAL_H
#define LIBM_HEXVAL_H

#ifdef __cplusplus
extern "C" {
#endif

/* The value of a hexadecimal digit, -1 for any other character. Used inside the math library
   only, hence hidden. */
__attribute__((visibility("hidden"))) int __libm_hexval(char ch);

#ifdef __cplusplus
}
#endif

#endif
