// The first byte picks a parser; the rest is its input.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "QxsHelpFun.h"
#include "QxsStructInfo.h"
#include "RtpH263StreamParser.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    const uint8_t pick = data[0] % 7;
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
    default:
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
