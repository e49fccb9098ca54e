// Clang's thread-safety annotations, spelled as Clang's documentation spells them.
//
// The lint preset compiles the core with -Wthread-safety, which checks at compile time that a
// member marked GUARDED_BY(lock) is only touched with that lock held and that a function marked
// REQUIRES(lock) is only called with it held. Other compilers see empty macros.
#pragma once

#if defined(__clang__)
#define OVRA_THREAD_ANNOTATION(x) __attribute__((x))
#else
#define OVRA_THREAD_ANNOTATION(x)
#endif

#define CAPABILITY(x) OVRA_THREAD_ANNOTATION(capability(x))
#define SCOPED_CAPABILITY OVRA_THREAD_ANNOTATION(scoped_lockable)
#define GUARDED_BY(x) OVRA_THREAD_ANNOTATION(guarded_by(x))
#define PT_GUARDED_BY(x) OVRA_THREAD_ANNOTATION(pt_guarded_by(x))
#define REQUIRES(...) OVRA_THREAD_ANNOTATION(requires_capability(__VA_ARGS__))
#define ACQUIRE(...) OVRA_THREAD_ANNOTATION(acquire_capability(__VA_ARGS__))
#define RELEASE(...) OVRA_THREAD_ANNOTATION(release_capability(__VA_ARGS__))
#define TRY_ACQUIRE(...) OVRA_THREAD_ANNOTATION(try_acquire_capability(__VA_ARGS__))
#define EXCLUDES(...) OVRA_THREAD_ANNOTATION(locks_excluded(__VA_ARGS__))
#define NO_THREAD_SAFETY_ANALYSIS OVRA_THREAD_ANNOTATION(no_thread_safety_analysis)
