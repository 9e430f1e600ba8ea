// The global allocation functions, replaced at link time so that a run whose
// memory runs out ends in order: every line written so far, then
// "Error: out of memory.", then exit status 3. Built without exceptions, the
// program would otherwise die of an uncaught bad_alloc: an abort, with the
// lines still buffered lost.
//
// Requests that ask for a null result on failure (the nothrow forms) still
// get one; their callers cope. Nothing in the tool allocates over-aligned
// types, so the aligned forms stay the library's.
#include <cstdlib>
#include <new>

#include "platform/platform.h"

// AddressSanitizer brings its own allocation functions, which check every
// delete against its new; replacing them would blind those checks.
#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define FLAGWIPE_SANITIZER_ALLOCATOR 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define FLAGWIPE_SANITIZER_ALLOCATOR 1
#endif

#ifndef FLAGWIPE_SANITIZER_ALLOCATOR

namespace {

// A zero-byte request still needs a pointer of its own.
void* TryAllocate(std::size_t size) noexcept { return std::malloc(size == 0 ? 1 : size); }

void* Allocate(std::size_t size) {
  void* block = TryAllocate(size);
  if (block == nullptr) EndWithLine(kOutOfMemoryLine, kOutOfMemoryStatus);
  return block;
}

}  // namespace

void* operator new(std::size_t size) { return Allocate(size); }
void* operator new[](std::size_t size) { return Allocate(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return TryAllocate(size); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return TryAllocate(size); }

void operator delete(void* block) noexcept { std::free(block); }
void operator delete[](void* block) noexcept { std::free(block); }
void operator delete(void* block, std::size_t) noexcept { std::free(block); }
void operator delete[](void* block, std::size_t) noexcept { std::free(block); }
void operator delete(void* block, const std::nothrow_t&) noexcept { std::free(block); }
void operator delete[](void* block, const std::nothrow_t&) noexcept { std::free(block); }

#endif
