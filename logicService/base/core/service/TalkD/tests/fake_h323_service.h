#pragma once
// A stand-in of the H.323 call service with its whole function surface: it
// records every function called (name and arguments), keeps real parameter
// blocks, answers start and stop with the service's status event, and lets
// a test emit any event through the stored callback.
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "h323_service_api.h"

struct fakeH323Call
{
    std::string strName;
    std::vector<long> listArgs;
    std::string strText;
    // Parameters of a block handed over (id -> bytes).
    std::map<int, std::string> mapParams;
};

class fakeH323Service
{
public:
    static fakeH323Service& get();
    void reset();

    void record(fakeH323Call call);
    std::vector<fakeH323Call> calls() const;
    std::vector<fakeH323Call> calls(const std::string& strName) const;
    // Calls the stored event callback as the service's threads do.
    long emit(unsigned uMessage, unsigned long wParam, unsigned long lParam, const void* pData = nullptr, int nLen = 0);

    h323_service_callback callback = nullptr;
    void* user = nullptr;
    std::vector<std::string> listArgv;
    int nStartStatus = 2;
    int nInviteResult = 0;
    int nAcceptResult = 0;
    bool bInitFails = false;
    // Runs inside h323_service_init2 (a slow start of the call service).
    std::function<void()> fnOnInit;

private:
    mutable std::mutex m_lock;
    std::vector<fakeH323Call> m_listCalls;
};

// The parameters of a block: id -> value bytes.
std::map<int, std::string> fakeH323Params(const h323_ext_params_t* pBlock);
