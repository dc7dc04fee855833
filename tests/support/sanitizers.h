// Compile-time knowledge of the sanitizer a test binary is built with, for
// tests that must skip deliberate misuse the sanitizer reports by itself.
// Constants only: no state, usable from any thread.
#ifndef TESTS_SUPPORT_SANITIZERS_H_
#define TESTS_SUPPORT_SANITIZERS_H_

namespace embms_test {

#if defined(__SANITIZE_THREAD__)
inline constexpr bool kUnderThreadSanitizer = true;
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
inline constexpr bool kUnderThreadSanitizer = true;
#else
inline constexpr bool kUnderThreadSanitizer = false;
#endif
#else
inline constexpr bool kUnderThreadSanitizer = false;
#endif

}  // namespace embms_test

#endif  // TESTS_SUPPORT_SANITIZERS_H_
