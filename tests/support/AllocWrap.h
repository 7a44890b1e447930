/* A test program linked with VEXA_WRAP_ALLOC (see cmake/Vexa.cmake) routes
 * every WAllocator_Alloc through WAllocator_WrapAlloc, which it defines, and
 * reaches the allocator itself through WAllocator_RealAlloc. The linker
 * knows the function by its C++ name, which holds the type of size_t:
 * unsigned long on 64-bit Linux, unsigned int on the 32-bit board. */
#pragma once

#include <stddef.h>

#define WALLOCATOR_ALLOC_SYMBOL "_Z16WAllocator_Alloc" VEXA_CXX_SIZE_T

extern "C" void *WAllocator_RealAlloc(size_t size) __asm__("__real_" WALLOCATOR_ALLOC_SYMBOL);
extern "C" void *WAllocator_WrapAlloc(size_t size) __asm__("__wrap_" WALLOCATOR_ALLOC_SYMBOL);
