#pragma once
// Whether this test program is built with AddressSanitizer. Such a process
// maps terabytes of shadow memory: it cannot run under an address-space
// limit, and neither can a program of ours that it starts (the tools are not
// built so and run under theirs as usual).

namespace testing_support {

#if defined(__SANITIZE_ADDRESS__)
inline constexpr bool kSanitized = true;
#else
inline constexpr bool kSanitized = false;
#endif

}  // namespace testing_support
