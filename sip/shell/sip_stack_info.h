#pragma once
// The SIP stack's identity and memory-pool hooks. The transaction core
// defines them; the service shell and the layers above call them through
// this one declaration, with C linkage so that C callers reach them too.
#ifdef __cplusplus
extern "C" {
#endif

// The stack's name ("sua "), version and build time, logged at start-up.
const char* sip_get_name(void);
const char* sip_get_version(void);
const char* sip_get_build_time(void);

// Start, dump (line id, parameter) and stop of the stack's memory pool; the
// stack allocates from the system heap, so they have no effect.
void sip_mem_init(void);
void sip_mem_dump(int lid, int param);
void sip_mem_exit(void);

#ifdef __cplusplus
}
#endif
