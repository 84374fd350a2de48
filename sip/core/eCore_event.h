#pragma once
// Events from the core to the user agent: queued on the instance's fifo and
// announced by one byte in its event pipe.
#include "eCore.h"

enum eCore_event_type_t
{
    ECORE_REGISTRATION_NEW = 0,
    ECORE_REGISTRATION_SUCCESS,
    ECORE_REGISTRATION_FAILURE,
    ECORE_REGISTRATION_REFRESHED,
    ECORE_REGISTRATION_TERMINATED,
    ECORE_CALL_INVITE,
    ECORE_CALL_REINVITE,
    ECORE_CALL_SESSION_TIMER_UPDATE,
    ECORE_CALL_SESSION_TIMER_FAILURE,
    ECORE_CALL_NOANSWER,
    ECORE_CALL_PROCEEDING,
    ECORE_CALL_RINGING,
    ECORE_CALL_ANSWERED,
    ECORE_CALL_REDIRECTED,
    ECORE_CALL_REQUESTFAILURE,
    ECORE_CALL_SERVERFAILURE,
    ECORE_CALL_GLOBALFAILURE,
    ECORE_CALL_ACK,
    ECORE_CALL_CANCELLED,
    ECORE_CALL_TIMEOUT,
    ECORE_CALL_MESSAGE_NEW,
    ECORE_CALL_MESSAGE_PROCEEDING,
    ECORE_CALL_MESSAGE_ANSWERED,
    ECORE_CALL_MESSAGE_REDIRECTED,
    ECORE_CALL_MESSAGE_REQUESTFAILURE,
    ECORE_CALL_MESSAGE_SERVERFAILURE,
    ECORE_CALL_MESSAGE_GLOBALFAILURE,
    ECORE_CALL_CLOSED,
    ECORE_CALL_RELEASED,
    ECORE_MESSAGE_NEW,
    ECORE_MESSAGE_PROCEEDING,
    ECORE_MESSAGE_ANSWERED,
    ECORE_MESSAGE_REDIRECTED,
    ECORE_MESSAGE_REQUESTFAILURE,
    ECORE_MESSAGE_SERVERFAILURE,
    ECORE_MESSAGE_GLOBALFAILURE,
    ECORE_SUBSCRIPTION_UPDATE,
    ECORE_SUBSCRIPTION_CLOSED,
    ECORE_SUBSCRIPTION_NOANSWER,
    ECORE_SUBSCRIPTION_PROCEEDING,
    ECORE_SUBSCRIPTION_ANSWERED,
    ECORE_SUBSCRIPTION_REDIRECTED,
    ECORE_SUBSCRIPTION_REQUESTFAILURE,
    ECORE_SUBSCRIPTION_SERVERFAILURE,
    ECORE_SUBSCRIPTION_GLOBALFAILURE,
    ECORE_SUBSCRIPTION_NOTIFY,
    ECORE_SUBSCRIPTION_RELEASED,
    ECORE_IN_SUBSCRIPTION_NEW,
    ECORE_IN_SUBSCRIPTION_RELEASED,
    ECORE_NOTIFICATION_NOANSWER,
    ECORE_NOTIFICATION_PROCEEDING,
    ECORE_NOTIFICATION_ANSWERED,
    ECORE_NOTIFICATION_REDIRECTED,
    ECORE_NOTIFICATION_REQUESTFAILURE,
    ECORE_NOTIFICATION_SERVERFAILURE,
    ECORE_NOTIFICATION_GLOBALFAILURE,
    ECORE_SSL_ERROR,
    ECORE_REGISTRATION_SWITCH,
    ECORE_EVENT_COUNT
};

struct eCore_event_t
{
    int type = 0;
    char text[256] = {};
    void* reference = nullptr;
    // For a request received by the core (server transaction) this is the
    // transaction's own message, shared read-only: clone it to change it.
    core_message_t* request = nullptr;
    core_message_t* response = nullptr;
    core_message_t* ack = nullptr;
    int tid = 0;
    int did = 0;
    int rid = 0;
    int cid = 0;
    int sid = 0;
    int nid = 0;
    linedata_t linedata;
    core_transaction_t* transaction = nullptr;
    int ss_status = 0;
    int ss_reason = 0;
    int reason_code = 0;
    // What a TLS failure names: the hosts of a certificate for other hosts.
    char detail[128] = {};
};

// reason_code of an ECORE_CALL_CLOSED the core raised itself: our 2xx to the
// INVITE went unacknowledged until it was given up (the far end did not end
// the call).
constexpr int ECORE_REASON_NO_ACK = -101;

struct eCore_call_t;
struct eCore_dialog_t;
void eCore_event_free(eCore_event_t* ev);
linedata_t* eCore_fill_linedata(eCore_t* core, core_message_t* msg);

void eCore_event_set_fdset(fd_set* rd, spc_jpipe_t* pipe, int* max);
int eCore_event_select(fd_set* rd, int max, int seconds, int ms);
// As above for ms milliseconds; a negative ms waits until a descriptor is ready.
int eCore_event_select_ms(fd_set* rd, int max, int ms);
eCore_event_t* eCore_event_try_get(fd_set* rd, spc_jpipe_t* pipe, osip_fifo_t* queue);
eCore_event_t* eCore_event_wait(eCore_t* core, int seconds, int ms);
int eCore_event_geteventsocket(eCore_t* core);
