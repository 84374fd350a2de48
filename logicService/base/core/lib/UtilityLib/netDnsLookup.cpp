#include "netDnsLookup.h"
#include "_chMisc.h"
#include "zizTrace.h"

#include <ares.h>
#include <arpa/inet.h>
#include <netdb.h>
#include <poll.h>

#include <mutex>
#include <string>

namespace
{
std::mutex lockServers;
std::string strTestServers;

void initLibrary()
{
    static std::once_flag once;
    std::call_once(once, [] { ares_library_init(ARES_LIB_INIT_ALL); });
}

// One channel for one look-up, with the query time-out no longer than the
// caller's whole time.
class aresChannel
{
public:
    explicit aresChannel(int nTimeoutMs) : m_pChannel(nullptr)
    {
        initLibrary();
        ares_options opts{};
        opts.timeout = nTimeoutMs < 1 ? 1 : nTimeoutMs;
        opts.tries = 1;
        if (ares_init_options(&m_pChannel, &opts, ARES_OPT_TIMEOUTMS | ARES_OPT_TRIES) != ARES_SUCCESS)
        {
            m_pChannel = nullptr;
            return;
        }
        std::lock_guard<std::mutex> guard(lockServers);
        if (!strTestServers.empty())
            ares_set_servers_ports_csv(m_pChannel, strTestServers.c_str());
    }
    ~aresChannel()
    {
        if (m_pChannel != nullptr)
            ares_destroy(m_pChannel);
    }
    ares_channel get() const { return m_pChannel; }

    // Runs the channel until *pbDone or the time is up; a late query is
    // cancelled (its callback runs with ARES_ECANCELLED before this returns).
    void run(const bool* pbDone, int nTimeoutMs)
    {
        chTimeout deadline(nTimeoutMs);
        while (!*pbDone)
        {
            const int nLeft = deadline.GetLeftMillisecond();
            if (nLeft <= 0)
            {
                ares_cancel(m_pChannel);
                return;
            }
            ares_socket_t arrSockets[ARES_GETSOCK_MAXNUM];
            const int nMask = ares_getsock(m_pChannel, arrSockets, ARES_GETSOCK_MAXNUM);
            pollfd arrPoll[ARES_GETSOCK_MAXNUM];
            int nPoll = 0;
            for (int i = 0; i < ARES_GETSOCK_MAXNUM; ++i)
            {
                short nEvents = 0;
                if (ARES_GETSOCK_READABLE(nMask, i))
                    nEvents |= POLLIN;
                if (ARES_GETSOCK_WRITABLE(nMask, i))
                    nEvents |= POLLOUT;
                if (nEvents == 0)
                    continue;
                arrPoll[nPoll].fd = arrSockets[i];
                arrPoll[nPoll].events = nEvents;
                arrPoll[nPoll].revents = 0;
                ++nPoll;
            }
            timeval tvMax{nLeft / 1000, (nLeft % 1000) * 1000};
            timeval tv;
            const timeval* pWait = ares_timeout(m_pChannel, &tvMax, &tv);
            int nWaitMs = (int)(pWait->tv_sec * 1000 + (pWait->tv_usec + 999) / 1000);
            if (nWaitMs > nLeft)
                nWaitMs = nLeft;
            const int nReady = poll(arrPoll, (nfds_t)nPoll, nWaitMs);
            if (nReady <= 0)
            {
                ares_process_fd(m_pChannel, ARES_SOCKET_BAD, ARES_SOCKET_BAD);
                continue;
            }
            for (int i = 0; i < nPoll; ++i)
            {
                const bool bRead = (arrPoll[i].revents & (POLLIN | POLLERR | POLLHUP)) != 0;
                const bool bWrite = (arrPoll[i].revents & POLLOUT) != 0;
                if (bRead || bWrite)
                    ares_process_fd(m_pChannel, bRead ? arrPoll[i].fd : ARES_SOCKET_BAD,
                                    bWrite ? arrPoll[i].fd : ARES_SOCKET_BAD);
            }
        }
    }

private:
    ares_channel m_pChannel;
};

struct forwardResult
{
    bool bDone = false;
    bool bFound = false;
    in_addr addr{};
};

void onAddrInfo(void* pArg, int nStatus, int, ares_addrinfo* pResult)
{
    forwardResult* pState = static_cast<forwardResult*>(pArg);
    pState->bDone = true;
    if (nStatus == ARES_SUCCESS && pResult != nullptr)
    {
        for (ares_addrinfo_node* p = pResult->nodes; p != nullptr; p = p->ai_next)
        {
            if (p->ai_family == AF_INET && p->ai_addr != nullptr)
            {
                pState->addr = reinterpret_cast<const sockaddr_in*>(p->ai_addr)->sin_addr;
                pState->bFound = true;
                break;
            }
        }
    }
    if (pResult != nullptr)
        ares_freeaddrinfo(pResult);
}

struct reverseResult
{
    bool bDone = false;
    chReferenceStringT<char> strName;
};

void onHostEntry(void* pArg, int nStatus, int, hostent* pHost)
{
    reverseResult* pState = static_cast<reverseResult*>(pArg);
    pState->bDone = true;
    if (nStatus == ARES_SUCCESS && pHost != nullptr && pHost->h_name != nullptr)
        pState->strName = pHost->h_name;
}
} // namespace

bool netLookupIPv4(const chConstStringT<char>& strName, int nTimeoutMs, in_addr& addrResult)
{
    const chReferenceStringT<char> strHost(strName);
    if (strHost.empty() || strHost.length() != (int)strlen(strHost.c_str()))
        return false;
    if (inet_pton(AF_INET, strHost.c_str(), &addrResult) == 1)
        return true;
    if (nTimeoutMs <= 0)
        return false;
    aresChannel channel(nTimeoutMs);
    if (channel.get() == nullptr)
    {
        zizModuleTrace(3, "E:gsNetwork", "resolver set-up failed");
        return false;
    }
    forwardResult state;
    ares_addrinfo_hints hints{};
    hints.ai_family = AF_INET;
    ares_getaddrinfo(channel.get(), strHost.c_str(), nullptr, &hints, onAddrInfo, &state);
    channel.run(&state.bDone, nTimeoutMs);
    if (state.bFound)
        addrResult = state.addr;
    return state.bFound;
}

bool netLookupName(const in_addr& addr, int nTimeoutMs, chReferenceStringT<char>& strName)
{
    if (nTimeoutMs <= 0)
        return false;
    aresChannel channel(nTimeoutMs);
    if (channel.get() == nullptr)
        return false;
    reverseResult state;
    ares_gethostbyaddr(channel.get(), &addr, sizeof(addr), AF_INET, onHostEntry, &state);
    channel.run(&state.bDone, nTimeoutMs);
    if (state.strName.empty())
        return false;
    strName = state.strName;
    return true;
}

void netSetDnsServersForTest(const chConstStringT<char>& strServers)
{
    std::lock_guard<std::mutex> guard(lockServers);
    strTestServers.assign(strServers.c_ptr(), (size_t)strServers.length());
}

chInAddr netGetHostByNameEx(const chConstStringT<char>& strName, int nTimeoutMs)
{
    chInAddr addrLiteral;
    if (addrLiteral.fromString(strName))
        return addrLiteral;
    in_addr addr{};
    if (!netLookupIPv4(strName, nTimeoutMs, addr))
        return chInAddr();
    return chInAddr(addr);
}

chInAddr netGetHostByName(const chConstStringT<char>& strName)
{
    return netGetHostByNameEx(strName, 3000);
}

void DNSDataInAddr::getHostByName(void* pRecord)
{
    DNSDataInAddr* pData = static_cast<DNSDataInAddr*>(pRecord);
    in_addr addr{};
    pData->address = netLookupIPv4(pData->name, nDefaultLookupTimeoutMs, addr) ? chInAddr(addr) : chInAddr();
}

void DNSDataInAddr::getHostByAddr(void* pRecord)
{
    DNSDataInAddr* pData = static_cast<DNSDataInAddr*>(pRecord);
    if (!pData->address.isIPv4())
        return;
    chReferenceStringT<char> strName;
    if (netLookupName(pData->address.toInAddr(), nDefaultLookupTimeoutMs, strName))
        pData->name = strName;
}
