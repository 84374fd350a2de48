// Runs the noise suppressor the way the echo canceller feeds it (320-sample windows of the
// previous and current 10 ms block, normalised, square-root Hanning window, fixed-point
// transform) and applies its gains with a float overlap-add to the mixture and, as shadows, to
// its clean speech and noise parts, so that the SNR after suppression can be measured exactly.
#pragma once

#include <cmath>
#include <complex>
#include <cstring>
#include <vector>

#include "signal_processing_library.h"
#include "source/apm/aec/apm_aex_fftwrap.h"
#include "source/apm/ans/apm_ans_noise_suppression_x.h"
#include "source/mms/mms_effects.h"

namespace ns_harness
{

constexpr int kBlock = 160;
constexpr int kWin = 320;

// Fills spectrum (packed, 320 values) from the 320-sample window buf and returns its shift.
inline int analyse(apm_fft_table* fft, const int16_t* buf, int16_t* spectrum)
{
    int16_t w[kWin];
    int q = Spl_NormW16(Spl_MaxAbsValueW16(buf, kWin));
    if (Spl_MaxAbsValueW16(buf, kWin) == 0)
    {
        q = 0;
    }
    for (int i = 0; i < kBlock; i++)
    {
        w[i] = (int16_t)(((int16_t)(buf[i] << q) * sqrt_hanning_win[i]) >> 14);
        w[kBlock + i] = (int16_t)(((int16_t)(buf[kBlock + i] << q) * sqrt_hanning_win[kBlock - i]) >> 14);
    }
    apm_fixfft(fft, w, spectrum);
    return q;
}

// Float short-time filter with the same windows: 161 real gains per block, output one block late.
inline const std::complex<double>* twiddles()
{
    static std::vector<std::complex<double>> tw = []
    {
        std::vector<std::complex<double>> t(kWin);
        for (int i = 0; i < kWin; i++)
        {
            t[i] = std::polar(1.0, -2.0 * M_PI * i / kWin);
        }
        return t;
    }();
    return tw.data();
}

struct GainFilter
{
    std::vector<double> prev = std::vector<double>(kBlock, 0.0);
    std::vector<double> overlap = std::vector<double>(kBlock, 0.0);

    void process(const double* in, const float* gains, double* out)
    {
        std::vector<std::complex<double>> x(kWin);
        for (int i = 0; i < kBlock; i++)
        {
            x[i] = prev[i] * sqrt_hanning_win[i] / 16384.0;
            x[kBlock + i] = in[i] * sqrt_hanning_win[kBlock - i] / 16384.0;
        }
        const std::complex<double>* tw = twiddles();
        std::vector<std::complex<double>> X(kWin);
        for (int k = 0; k <= kBlock; k++)
        {
            std::complex<double> s = 0;
            for (int n = 0; n < kWin; n++)
            {
                s += x[n] * tw[(k * n) % kWin];
            }
            X[k] = s * (double)gains[k];
            if (k > 0 && k < kBlock)
            {
                X[kWin - k] = std::conj(X[k]);
            }
        }
        std::vector<double> y(kWin);
        for (int n = 0; n < kWin; n++)
        {
            // Real output of a conjugate-symmetric spectrum: both ends once, the bins between twice.
            double v = X[0].real() + (n % 2 ? -X[kBlock].real() : X[kBlock].real());
            for (int k = 1; k < kBlock; k++)
            {
                v += 2.0 * (X[k] * std::conj(tw[(k * n) % kWin])).real();
            }
            y[n] = v / kWin;
        }
        for (int i = 0; i < kBlock; i++)
        {
            out[i] = overlap[i] + y[i] * sqrt_hanning_win[i] / 16384.0;
            overlap[i] = y[kBlock + i] * sqrt_hanning_win[kBlock - i] / 16384.0;
            prev[i] = in[i];
        }
    }
};

struct Result
{
    std::vector<double> speechOut;
    std::vector<double> noiseOut;
    std::vector<std::vector<int16_t>> gains;
};

inline AnsNsxInst& instance()
{
    static AnsNsxInst ns;
    return ns;
}

// speech and noise are added (and saturated) to form the suppressor's input. Without shadows only
// the gains are kept (the suppressor alone, much faster).
inline Result run(const std::vector<double>& speech, const std::vector<double>& noise,
                  int16_t floorLevel = 6553, bool shadows = true)
{
    AnsNsxInst& ns = instance();
    apm_fft_table fft;
    apm_fixfft_init(&fft, kWin);
    Apm_AnsInit(&ns, 16000);
    Apm_AnsSetConfig(&ns, 0, floorLevel);
    size_t blocks = speech.size() / kBlock;
    Result r;
    r.speechOut.resize(blocks * kBlock);
    r.noiseOut.resize(blocks * kBlock);
    GainFilter fs, fn;
    int16_t buf[kWin] = {0};
    int16_t spectrum[kWin];
    int16_t gains[161];
    for (int k = 0; k < 161; k++)
    {
        gains[k] = 16384;
    }
    for (size_t b = 0; b < blocks; b++)
    {
        std::memmove(buf, buf + kBlock, kBlock * sizeof(int16_t));
        for (int i = 0; i < kBlock; i++)
        {
            double v = std::round(speech[b * kBlock + i] + noise[b * kBlock + i]);
            buf[kBlock + i] = (int16_t)(v > 32767 ? 32767 : (v < -32768 ? -32768 : v));
        }
        int q = analyse(&fft, buf, spectrum);
        Apm_AnsSetNormShift(&ns, q);
        Apm_AnsProcess(&ns, buf, nullptr, spectrum, gains);
        r.gains.emplace_back(gains, gains + 161);
        float g[161];
        for (int k = 0; k < 161; k++)
        {
            g[k] = gains[k] / 16384.0f;
        }
        if (shadows)
        {
            fs.process(&speech[b * kBlock], g, &r.speechOut[b * kBlock]);
            fn.process(&noise[b * kBlock], g, &r.noiseOut[b * kBlock]);
        }
    }
    apm_fixfft_destroy(&fft);
    return r;
}

} // namespace ns_harness
