#pragma once

// VC_ADDRESS_SANITIZER is defined in builds with AddressSanitizer (GCC or Clang), which
// reserves far more address space than our caps allow and handles crashes itself.
#if defined(__SANITIZE_ADDRESS__)
#define VC_ADDRESS_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VC_ADDRESS_SANITIZER 1
#endif
#endif
