// Received private messages: every PDU decoder over a message block and the
// in-band probe request over a buffer wrapper, and the NACK list.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "QxsAppMsg.h"

namespace
{
template <class Msg> void DecodeBlock(const uint8_t* data, size_t size)
{
    ComMessageBlock block(data, size);
    Msg msg;
    if (msg.Decode(block) == 0)
    {
        // A decoded message encodes again into its rounded length.
        ComMessageBlock out(msg.GetLength());
        msg.Encode(out);
    }
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 4096)
        return 0;
    ComMessageBlock peek(data, size);
    switch (QxsAppMsgBase<ComMessageBlock>::PeekPduType(peek))
    {
    case 3:
        DecodeBlock<QxsProbeResponseMsg>(data, size);
        break;
    case 4:
        DecodeBlock<QxsPingRequestMsg>(data, size);
        break;
    case 7:
        DecodeBlock<QxsLossEventMsg>(data, size);
        break;
    case 8:
    {
        ComMessageBlock block(data, size);
        QxsNetFeedbackMsg msg;
        if (msg.Decode(block) == 0 &&
            msg.GetInfo()._stream_recvs._infoarr._nums >= QxsRecvStreamsInfoArray::MAX_RECVS_ITEMS)
            __builtin_trap(); // a count the record cannot hold was accepted
        break;
    }
    default:
        break;
    }
    std::vector<unsigned char> copy(data, data + size);
    ComBufferBlockWrapper wrap(copy.data(), copy.size());
    QxsProbeRequestMsg probe;
    probe.Decode(wrap);
    ComMessageBlock nack_block(data, size);
    QxsNSDNackSequsMsg nack;
    if (nack.Decode(nack_block) == 0 && nack.GetCount() > QxsNSDNackSequsMsg::MAX_ENT_NUM)
        __builtin_trap();
    return 0;
}
