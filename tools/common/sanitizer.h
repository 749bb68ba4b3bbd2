#pragma once

// VC_ADDRESS_SANITIZER is defined in builds with AddressSanitizer or ThreadSanitizer (GCC
// or Clang), which reserve far more address space than our caps allow and handle crashes
// themselves.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define VC_ADDRESS_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define VC_ADDRESS_SANITIZER 1
#endif
#endif
