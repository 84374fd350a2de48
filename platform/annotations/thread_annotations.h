// Lock contracts the compiler checks. Under clang with -Wthread-safety (the
// thread-safety preset) a member marked GUARDED_BY(m) may only be touched with
// m held, a function marked REQUIRES(m) may only be called with m held, and a
// lock taken in a function must be given back in it (or the function says
// ACQUIRE/RELEASE). Under other compilers the macros are empty.
//
//   class Queue {
//       CMyMutex m_Mutex;
//       int m_nCount GUARDED_BY(m_Mutex);
//       void PushLocked() REQUIRES(m_Mutex);
//   };
#pragma once

#if defined(__clang__)
#define THREAD_ANNOTATION_ATTRIBUTE__(x) __attribute__((x))
#else
#define THREAD_ANNOTATION_ATTRIBUTE__(x)
#endif

// A type whose objects are locks.
#define CAPABILITY(x) THREAD_ANNOTATION_ATTRIBUTE__(capability(x))
// A type whose objects hold a lock from construction to destruction.
#define SCOPED_CAPABILITY THREAD_ANNOTATION_ATTRIBUTE__(scoped_lockable)

// The data member is read and written only with the lock held.
#define GUARDED_BY(x) THREAD_ANNOTATION_ATTRIBUTE__(guarded_by(x))
// The data the pointer member points to is read and written only with the lock held.
#define PT_GUARDED_BY(x) THREAD_ANNOTATION_ATTRIBUTE__(pt_guarded_by(x))

// The caller holds the lock(s) when it calls, and still holds them after.
#define REQUIRES(...) THREAD_ANNOTATION_ATTRIBUTE__(requires_capability(__VA_ARGS__))
// The function takes the lock(s) and returns holding them.
#define ACQUIRE(...) THREAD_ANNOTATION_ATTRIBUTE__(acquire_capability(__VA_ARGS__))
// The function gives back the lock(s) the caller held.
#define RELEASE(...) THREAD_ANNOTATION_ATTRIBUTE__(release_capability(__VA_ARGS__))
// The function takes the lock(s) when it returns `x`.
#define TRY_ACQUIRE(...) THREAD_ANNOTATION_ATTRIBUTE__(try_acquire_capability(__VA_ARGS__))
// The caller must not hold the lock(s): the function takes them itself.
#define EXCLUDES(...) THREAD_ANNOTATION_ATTRIBUTE__(locks_excluded(__VA_ARGS__))
// The function checks at run time that the lock is held (and stops otherwise).
#define ASSERT_CAPABILITY(x) THREAD_ANNOTATION_ATTRIBUTE__(assert_capability(x))
// The function returns a reference to the lock `x`.
#define RETURN_CAPABILITY(x) THREAD_ANNOTATION_ATTRIBUTE__(lock_returned(x))

// Leaves the function out of the check; each use says why next to it.
#define NO_THREAD_SAFETY_ANALYSIS THREAD_ANNOTATION_ATTRIBUTE__(no_thread_safety_analysis)
