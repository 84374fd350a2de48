#pragma once
// The SIP stack's log, provided by the service shell: one formatted line per
// call when the level is at or below the level configured for the module.
void sip_log(int module, int level, const char* fmt, ...) __attribute__((format(printf, 3, 4)));

enum
{
    LOG_MOD_DNS = 2,
    LOG_MOD_NET = 3,
    LOG_MOD_FSM = 4,
    LOG_MOD_DLG = 5,
    LOG_MOD_SIP = 6
};
