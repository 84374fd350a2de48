// The engine's table of decoder statuses, keyed by decoder id. Decoding
// channels clear their decoder's entry when they destroy it.
#pragma once

#include "vcodec_export.h"

class VCODEC_API IQxsDecodersStatusQuery
{
public:
    virtual ~IQxsDecodersStatusQuery() = default;
    // Hands out the stored status of id once; always 0. Queries closer than
    // 60 ms to the last one return at once while the table is empty.
    virtual int DoQuery(long long nowMs, unsigned int id, unsigned int& status, bool& flag, unsigned long& value) = 0;
    virtual void ClearStatus(unsigned int id) = 0;

    static int CreateInstance(IQxsDecodersStatusQuery*& out);
    static long DestroyInstance(IQxsDecodersStatusQuery*& p);
};
