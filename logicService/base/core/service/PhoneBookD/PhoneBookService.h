#pragma once
// "PhoneBookD": the service that writes the phone book's data files. A change
// on any thread posts a delayed save request to it (coalesced); a power
// notice writes at once; stopping writes what is still pending.
#include "Service.h"

class PhoneBookService : public Service
{
public:
    PhoneBookService() = default;
    ~PhoneBookService() override = default;
    bool TryThreadMessage(msgObject& objMessage) override;
    bool AfterServiceStarted() override;
    void BeforeServiceStop() override;

    bool OnSavePhoneBookDataToFile(msgObject& objMessage);
    bool OnPowerEvent(msgObject& objMessage);
    bool ProcessDataFileChangedMessage(msgObject& objMessage);

private:
    bool m_bStarted = false;
};

// bInHostThread: added to the calling thread instead of a thread of its own.
PhoneBookService* startPhoneBookService(bool bInHostThread);
void stopPhoneBookService(void* pIgnored);
