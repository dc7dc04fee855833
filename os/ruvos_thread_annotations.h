// Thread-safety annotations. Under clang they feed -Wthread-safety; elsewhere
// they document which lock guards which member and which locks a function
// expects to hold.
#ifndef OS_RUVOS_THREAD_ANNOTATIONS_H_
#define OS_RUVOS_THREAD_ANNOTATIONS_H_

#if defined(__clang__)
#define RUVOS_THREAD_ANNOTATION(x) __attribute__((x))
#else
#define RUVOS_THREAD_ANNOTATION(x)
#endif

#define GUARDED_BY(x) RUVOS_THREAD_ANNOTATION(guarded_by(x))
#define PT_GUARDED_BY(x) RUVOS_THREAD_ANNOTATION(pt_guarded_by(x))
#define ACQUIRED_BEFORE(...) RUVOS_THREAD_ANNOTATION(acquired_before(__VA_ARGS__))
#define ACQUIRED_AFTER(...) RUVOS_THREAD_ANNOTATION(acquired_after(__VA_ARGS__))
#define EXCLUSIVE_LOCKS_REQUIRED(...) RUVOS_THREAD_ANNOTATION(exclusive_locks_required(__VA_ARGS__))
#define LOCKS_EXCLUDED(...) RUVOS_THREAD_ANNOTATION(locks_excluded(__VA_ARGS__))
#define CAPABILITY(x) RUVOS_THREAD_ANNOTATION(capability(x))
#define SCOPED_CAPABILITY RUVOS_THREAD_ANNOTATION(scoped_lockable)
#define ACQUIRE(...) RUVOS_THREAD_ANNOTATION(acquire_capability(__VA_ARGS__))
#define RELEASE(...) RUVOS_THREAD_ANNOTATION(release_capability(__VA_ARGS__))
#define NO_THREAD_SAFETY_ANALYSIS RUVOS_THREAD_ANNOTATION(no_thread_safety_analysis)

#endif  // OS_RUVOS_THREAD_ANNOTATIONS_H_
