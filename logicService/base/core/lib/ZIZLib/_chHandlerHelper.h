#pragma once
// Liveness of message handlers and signals: code that holds a stored handler
// pointer asks whether the handler still lives before calling it, and a
// dying handler is disconnected from every signal at once. chSignal is a
// small synchronous signal/slot list called on the emitting thread.

#include <vector>

#include "_chBaseClass.h"

class chMessageHandler;
class chSignal;

typedef void (chMessageHandler::*signalMethod)(chSignal*, unsigned long, long, int, void*);

class handlerHelper
{
public:
    chCriticalSection m_lock;
    std::vector<chMessageHandler*> m_listHandler;
};

class signalSlotHelper
{
public:
    chCriticalSection m_lock;
    std::vector<chSignal*> m_listSignal;
};

handlerHelper* getHandlerHelper();
signalSlotHelper* getSignalSlotHelper();

bool handlerActiveObject(chMessageHandler* pHandler);
void handlerDeactiveObject(chMessageHandler* pHandler);
bool handlerIsActiveObject(chMessageHandler* pHandler);

bool signalActiveObject(chSignal* pSignal);
void signalDeactiveObject(chSignal* pSignal);
void clearSoltHandler(chMessageHandler* pHandler);

class chSignal
{
public:
    chSignal();
    ~chSignal();

    bool connect(chMessageHandler* pHandler, signalMethod method);
    int disconnect(chMessageHandler* pHandler, signalMethod method);
    int disconnect(chMessageHandler* pHandler);
    void emitSignal(unsigned long wParam, long lParam, int nSize, void* pData);

private:
    chSignal(const chSignal&) = delete;
    chSignal& operator=(const chSignal&) = delete;

    struct slot
    {
        chMessageHandler* pHandler;
        signalMethod method;
    };
    // Cleared slots stay (null) until an emission passes them and unlinks them.
    std::vector<slot> m_listSlot;
    int m_nEmitDepth;
};
