/* Buffer handling shared by the single- and multi-microphone pipelines. */
#include <string.h>

#include "audio_alg_swm.h"

int16_t audioAlg_LossFramesStat(uint16_t* lastSeq, uint8_t* header, int len)
{
    /* Six 16-bit words in network order (an RTP fixed header); only the sequence number is used. */
    for (int i = 0; i < 6; i++)
    {
        uint16_t w = (uint16_t)((header[2 * i] << 8) | header[2 * i + 1]);
        memcpy(header + 2 * i, &w, sizeof(w));
    }
    uint16_t seq;
    memcpy(&seq, header + 2, sizeof(seq));
    int d = (int)seq - (int)*lastSeq;
    int lost = d > 1 ? d - 1 : 0;
    *lastSeq = seq;
    return (int16_t)(lost * len);
}

void audioAlg_LossFramesProtect(int32_t lossLen, int16_t* playBuf, int32_t* playLen)
{
    if (lossLen == 0)
    {
        return;
    }
    if (lossLen >= *playLen)
    {
        *playLen = 0;
        return;
    }
    if (lossLen > 0)
    {
        audioAlg_Consume(playBuf, playLen, lossLen);
    }
}

void audioAlg_Consume(int16_t* buf, int32_t* len, int n)
{
    if (n >= *len)
    {
        *len = 0;
        return;
    }
    memmove(buf, buf + n, (size_t)(*len - n) * sizeof(int16_t));
    *len -= n;
}

int audioAlg_BlocksDue(int32_t capLen, int32_t playLen, int n)
{
    if (capLen >= 3 * n && playLen >= 3 * n)
    {
        return 2;
    }
    if (capLen >= n && playLen >= n)
    {
        return 1;
    }
    return 0;
}

void audioAlg_TakeOutput(int16_t* out, int16_t* outBuf, int32_t* outLen, int n)
{
    if (*outLen < n)
    {
        memset(out, 0, (size_t)n * sizeof(int16_t));
        return;
    }
    memcpy(out, outBuf, (size_t)n * sizeof(int16_t));
    audioAlg_Consume(outBuf, outLen, n);
}

void audioAlg_AppendFar(AexState* aec, const int16_t* far, int n, int16_t* playBuf, int32_t* playLen)
{
    if (n != 0 && n < SWM_BUF_LEN - *playLen)
    {
        int produced = 0;
        Apm_AexSkewResample(aec, far, n, playBuf + *playLen, &produced);
        *playLen += produced;
    }
}

unsigned audioAlg_StatusWord(const AexState* aec)
{
    unsigned v = (unsigned)(int)(aec->echoStatus * 32768.0f);
    return v > 32767u ? 32767u : v;
}

int16_t audioAlg_EchoAlone(const AexState* aec)
{
    /* The linear stage's residual-to-error ratio (Q15, at most 0.5), smoothed, within 0.5% of its
     * ceiling: what is left after the linear stage is all the far end's echo could be. Below it the
     * microphone holds something the far end does not explain: our voice. */
    return (int16_t)(aec->ready && aec->rerAverage >= 16300);
}
