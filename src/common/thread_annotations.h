// Annotations for clang's thread-safety analysis (-Wthread-safety): which lock guards which
// state, which functions expect a lock held, and the order in which locks nest. They expand to
// nothing for other compilers; GCC builds the driver, clang checks it.
#pragma once

#if defined(__clang__)
#define QUORVEX_THREAD_ANNOTATION(x) __attribute__((x))
#else
#define QUORVEX_THREAD_ANNOTATION(x)
#endif

#define CAPABILITY(name) QUORVEX_THREAD_ANNOTATION(capability(name))
#define SCOPED_CAPABILITY QUORVEX_THREAD_ANNOTATION(scoped_lockable)
#define GUARDED_BY(lock) QUORVEX_THREAD_ANNOTATION(guarded_by(lock))
#define PT_GUARDED_BY(lock) QUORVEX_THREAD_ANNOTATION(pt_guarded_by(lock))
#define ACQUIRED_BEFORE(...) QUORVEX_THREAD_ANNOTATION(acquired_before(__VA_ARGS__))
#define ACQUIRED_AFTER(...) QUORVEX_THREAD_ANNOTATION(acquired_after(__VA_ARGS__))
#define REQUIRES(...) QUORVEX_THREAD_ANNOTATION(requires_capability(__VA_ARGS__))
#define ACQUIRE(...) QUORVEX_THREAD_ANNOTATION(acquire_capability(__VA_ARGS__))
#define RELEASE(...) QUORVEX_THREAD_ANNOTATION(release_capability(__VA_ARGS__))
#define EXCLUDES(...) QUORVEX_THREAD_ANNOTATION(locks_excluded(__VA_ARGS__))
#define NO_THREAD_SAFETY_ANALYSIS QUORVEX_THREAD_ANNOTATION(no_thread_safety_analysis)
