#pragma once
// The allocator under every oSIP2 object of the program (messages, URIs,
// headers, bodies, SDP, lists and the strings oSIP2 prints), installed with
// osip_set_allocators before any oSIP2 object exists.
//
// Each block carries a 16-byte header (a size class and a magic value) in
// front of what the caller sees, so alignment stays 16 bytes. Requests of up
// to 1 KiB are rounded up to a size class; each thread keeps a bounded free
// list per class. A block may be freed on any thread: the freeing thread's
// list takes it (blocks are plain glibc memory, nothing goes back to the
// thread that made it). A full list and larger requests go to glibc. When a
// thread ends its lists go back to glibc, and later frees on it go straight
// there.
//
// Builds with AddressSanitizer or ThreadSanitizer install the checked
// pass-through instead: the same header and magic, but every block goes to
// glibc at once, so the sanitizer still sees each use after free. In both
// modes a pointer that is not one of ours (a glibc pointer handed to
// osip_free, a block freed twice) stops the program with a message.
//
// Rule for callers: a string or object made by oSIP2 (any *_to_str,
// osip_strdup, clones) is released with osip_free or its *_free function,
// never free(); anything handed to oSIP2 to own comes from osip_malloc or
// osip_strdup, never malloc, strdup or new.
#include <cstddef>

// C linkage: oSIP2 calls these through its function pointers, and the
// build names core_alloc_install to the linker so that every program that
// links the core gets the allocator.
extern "C" {

// The caching allocator.
void* core_alloc_malloc(size_t size);
void* core_alloc_realloc(void* ptr, size_t size);
void core_alloc_free(void* ptr);

// The checked pass-through.
void* core_alloc_checked_malloc(size_t size);
void* core_alloc_checked_realloc(void* ptr, size_t size);
void core_alloc_checked_free(void* ptr);

// True in the builds that install the checked pass-through.
bool core_alloc_checked_mode();

// Installs this build's allocator into oSIP2. Runs at load time, before any
// static object of the program is built; calling it again is harmless. Only
// call it while no oSIP2 object lives (blocks of one allocator must not be
// freed by the other).
void core_alloc_install();

// Puts glibc's malloc, realloc and free back under oSIP2 (a benchmark's
// stock run). The same rule as core_alloc_install applies.
void core_alloc_use_stock();

// The capacity of a block of the caching allocator (its class size, or the
// size asked for a large block).
size_t core_alloc_block_capacity(const void* ptr);

// Blocks in the calling thread's free lists.
size_t core_alloc_thread_cached();

// Gives the calling thread's free lists and the shared pool back to glibc;
// the thread goes on caching afterwards. Returns the blocks given back.
size_t core_alloc_trim();

// Blocks freed on one thread lie among the pages of the thread that made
// them: after a core_alloc_trim anywhere, a thread that calls this gives its
// own lists back too (once per trim). Returns the blocks given back.
size_t core_alloc_trim_if_asked();

// What a thread's end does: the calling thread's lists go back to glibc and
// its later frees go straight there.
void core_alloc_thread_release();

} // extern "C"
