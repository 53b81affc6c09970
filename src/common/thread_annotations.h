// The locking annotations that clang's thread-safety analysis checks (scripts/check-locking.sh
// runs it over src/ with -Wthread-safety -Werror). They state which lock guards a field, which
// lock a function expects held, and which lock is taken first where two nest. Under GCC, which
// builds the driver, they expand to nothing.
#pragma once

#if defined(__clang__)
#define QUORVEX_THREAD_ANNOTATION(x) __attribute__((x))
#else
#define QUORVEX_THREAD_ANNOTATION(x)
#endif

// A type whose objects are locks.
#define CAPABILITY(name) QUORVEX_THREAD_ANNOTATION(capability(name))
// A type whose objects hold a lock for their life (a guard).
#define SCOPED_CAPABILITY QUORVEX_THREAD_ANNOTATION(scoped_lockable)
// The field is read and written only with the lock held.
#define GUARDED_BY(lock) QUORVEX_THREAD_ANNOTATION(guarded_by(lock))
// What the pointer points to is read and written only with the lock held.
#define PT_GUARDED_BY(lock) QUORVEX_THREAD_ANNOTATION(pt_guarded_by(lock))
// The caller holds the locks.
#define REQUIRES(...) QUORVEX_THREAD_ANNOTATION(requires_capability(__VA_ARGS__))
// The function takes the locks and returns holding them.
#define ACQUIRE(...) QUORVEX_THREAD_ANNOTATION(acquire_capability(__VA_ARGS__))
// The function lets go of the locks, held on entry.
#define RELEASE(...) QUORVEX_THREAD_ANNOTATION(release_capability(__VA_ARGS__))
// The caller does not hold the locks (the function takes them itself).
#define EXCLUDES(...) QUORVEX_THREAD_ANNOTATION(locks_excluded(__VA_ARGS__))
// Where two locks nest: this one is taken before the named ones.
#define ACQUIRED_BEFORE(...) QUORVEX_THREAD_ANNOTATION(acquired_before(__VA_ARGS__))
// Where two locks nest: this one is taken after the named ones.
#define ACQUIRED_AFTER(...) QUORVEX_THREAD_ANNOTATION(acquired_after(__VA_ARGS__))
// The analysis cannot follow this function's locking; every use says why.
#define NO_THREAD_SAFETY_ANALYSIS QUORVEX_THREAD_ANNOTATION(no_thread_safety_analysis)
