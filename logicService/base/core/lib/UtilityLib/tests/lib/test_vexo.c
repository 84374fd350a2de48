/* A stand-in bus library for the tests: it exports the entry points of the
 * device message bus and remembers how it was called. */
#include <stdint.h>
#include <string.h>

static int s_nGetCurrentCalls;
static int s_nCreateCalls;
static int s_nInitCalls;
static int s_nDestroyCalls;
static unsigned char s_aLastRecord[44];
static int64_t s_hLastBcast;

int vexo_get_current(int64_t* pHandle)
{
    ++s_nGetCurrentCalls;
    (void)pHandle;
    return -1; /* the process has no bus object: the caller makes a guest */
}

int vexo_create(int64_t* pHandle, const char* lpszName, int nFlags)
{
    ++s_nCreateCalls;
    *pHandle = 4242 + (lpszName ? (int64_t)strlen(lpszName) : 0) + nFlags;
    return 0;
}

int vexoservice_init(int a, int b, int c)
{
    s_nInitCalls += 1 + a + b + c;
    return 0;
}

int vexo_destroy(int64_t hVexo)
{
    (void)hVexo;
    ++s_nDestroyCalls;
    return 0;
}

int vexo_get_filedes(int64_t hVexo)
{
    return (int)(hVexo % 1000);
}

long vexo_bcast(int64_t hVexo, void* pRecord)
{
    s_hLastBcast = hVexo;
    memcpy(s_aLastRecord, pRecord, sizeof(s_aLastRecord));
    return 7;
}

int sys_update_systime(int64_t hVexo, int nFlag)
{
    return (int)hVexo + nFlag;
}

/* Read by the tests. */
int test_vexo_counts(int* pGetCurrent, int* pCreate, int* pInit, int* pDestroy)
{
    *pGetCurrent = s_nGetCurrentCalls;
    *pCreate = s_nCreateCalls;
    *pInit = s_nInitCalls;
    *pDestroy = s_nDestroyCalls;
    return 0;
}

int64_t test_vexo_last_bcast(unsigned char* pRecord)
{
    memcpy(pRecord, s_aLastRecord, sizeof(s_aLastRecord));
    return s_hLastBcast;
}

/* A service exported by a library. */
static int s_nServiceStops;

const char* getServiceName(void)
{
    return "svc_test_module";
}

intptr_t startService(_Bool bInHostThread)
{
    return bInHostThread ? 99 : 98;
}

void stopService(intptr_t hService)
{
    s_nServiceStops += (int)hService;
}

int test_service_stops(void)
{
    return s_nServiceStops;
}
