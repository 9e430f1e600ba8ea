// For the libraries the end-to-end tests preload in front of the binary.
#pragma once
#include <stdarg.h>

// SYSCALL_ARGS(number, a): the six arguments that follow number in a
// variadic syscall(), as the array a; a call takes no more.
#define SYSCALL_ARGS(number, a)                                 \
  long a[6];                                                    \
  do {                                                          \
    va_list args_;                                              \
    va_start(args_, number);                                    \
    for (int i_ = 0; i_ < 6; ++i_) a[i_] = va_arg(args_, long); \
    va_end(args_);                                              \
  } while (0)

// NEXT(name): the definition a preloaded one stands in front of.
#define NEXT(name) ((__typeof__(&name))dlsym(RTLD_NEXT, #name))
