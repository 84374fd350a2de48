// The first byte picks a parser; the rest is its input. Pick 7 is an H.263
// picture (from the file-driven encoder's files, for instance) through the
// picture reader and the RFC 2190 packetizer.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "IQxsEncPacketing.h"
#include "QxsHelpFun.h"
#include "RtpH263Info.h"
#include "QxsStructInfo.h"
#include "RtpH263StreamParser.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    const uint8_t pick = data[0] % 8;
    // An exact-size copy, so that any read past the input is caught.
    const std::vector<uint8_t> in(data + 1, data + size);
    const uint8_t* p = in.empty() ? nullptr : in.data();
    const unsigned long n = in.size();
    int w = 0, h = 0, profile = 0;
    switch (pick)
    {
    case 0: IQxsResolutionGetter::GetH264ResolutionForSPS(p, static_cast<int>(n), w, h, profile); break;
    case 1:
        if (p != nullptr)
            ICompressedVideoInfoGetter::GetSizeByH264(p, n, w, h);
        break;
    case 2:
        if (p != nullptr)
            ICompressedVideoInfoGetter::GetSizeByH263(p, n, w, h);
        break;
    case 3:
        QxsFrameContentChack::FirstSliceByH264(p, static_cast<int>(n));
        break;
    case 7:
    {
        H263Information reader;
        const H263Info* info = nullptr;
        if (p != nullptr && reader.GetInfo(p, static_cast<uint32_t>(n), info) == 0)
        {
            const uint8_t gobs = info->numOfGOBs;
            for (uint8_t g = 0; g < gobs; ++g)
            {
                const H263MBInfo* mbs = nullptr;
                if (reader.GetMBInfo(p, static_cast<uint32_t>(n), g, mbs) != 0)
                    break;
            }
        }
        IQxsEncPacketing* packer = nullptr;
        if (p != nullptr && IQxsEncPacketing::CreateInstance(packer, QXS_VIDEO_CODEC_H263, 0) == 0)
        {
            packer->UpdateCfgedPktMtuSize(300, false);
            QxsEncodingBuffer buf;
            buf._virtual_buffer = const_cast<uint8_t*>(p);
            buf.m_ulDataLen = n;
            QxsEncodedRtpPktsInfo out;
            packer->Packeting(buf, out);
            IQxsEncPacketing::DestroyInstance(packer);
        }
        break;
    }
    default: // 4 to 6
    {
        static const RtpVideoCodecTypes kTypes[] = {kRtpH263Video, kRtpH2631998Video, kRtpVp8Video};
        RTPPayloadParser parser(kTypes[pick - 4], p, static_cast<unsigned short>(n > 0xFFFF ? 0xFFFF : n));
        RTPPayloadParser::RTPPayload out;
        parser.Parse(out);
        break;
    }
    }
    return 0;
}
