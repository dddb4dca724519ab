#pragma once
// Whether this build runs under a sanitizer: it keeps freed memory in quarantine and adds
// threads of its own, so a process's memory and thread figures say nothing of ours there.
namespace velmora::testing {

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
inline constexpr bool instrumented = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
inline constexpr bool instrumented = true;
#else
inline constexpr bool instrumented = false;
#endif
#else
inline constexpr bool instrumented = false;
#endif

}  // namespace velmora::testing
