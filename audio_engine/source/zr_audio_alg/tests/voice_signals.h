// Test signals for the voice-processing tests and benchmarks: speech synthesised with espeak-ng
// and resampled to 16 kHz mono with sox in a private temporary folder, and synthetic noise.
#pragma once

#include <stdlib.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

namespace voice_signals
{

// Speech of a few sentences at 16000 Hz; empty when the tools fail. The same
// text gives the same samples every time: sox would dither the resampled
// sound down to 16 bits with noise seeded from the clock (-D leaves it out),
// and a test of the voice processing then saw another input on each run.
// `voice` names an espeak-ng voice (its default when empty).
inline std::vector<int16_t> speech(const std::string& text, const std::string& voice = "")
{
    char dir[] = "/tmp/voice_speech_XXXXXX";
    if (mkdtemp(dir) == nullptr)
    {
        return {};
    }
    std::string wav = std::string(dir) + "/speech.wav";
    std::string raw = std::string(dir) + "/speech.raw";
    std::string txt = std::string(dir) + "/speech.txt";
    {
        std::ofstream t(txt);
        t << text;
    }
    const std::string v = voice.empty() ? "" : "-v '" + voice + "' ";
    std::string cmd = "espeak-ng " + v + "-f '" + txt + "' -w '" + wav + "' >/dev/null 2>&1 && sox -D '" +
                      wav + "' -r 16000 -c 1 -b 16 -e signed-integer -t raw '" + raw + "' >/dev/null 2>&1";
    std::vector<int16_t> out;
    if (std::system(cmd.c_str()) == 0)
    {
        std::ifstream f(raw, std::ios::binary);
        std::vector<char> bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
        out.resize(bytes.size() / 2);
        for (size_t i = 0; i < out.size(); i++)
        {
            out[i] = (int16_t)((uint8_t)bytes[2 * i] | ((uint8_t)bytes[2 * i + 1] << 8));
        }
    }
    std::remove(wav.c_str());
    std::remove(raw.c_str());
    std::remove(txt.c_str());
    rmdir(dir);
    return out;
}

inline const std::vector<int16_t>& defaultSpeech()
{
    static const std::vector<int16_t> s =
        speech("The quick brown fox jumps over the lazy dog. Please call me back when you are ready. "
               "We will start the meeting in five minutes, and everyone should join from their desk.");
    return s;
}

// Stationary Gaussian noise with a gentle low-pass tilt, seeded.
inline std::vector<double> noise(size_t n, double rms, unsigned seed)
{
    std::mt19937 rng(seed);
    std::normal_distribution<double> g(0.0, 1.0);
    std::vector<double> v(n);
    double y = 0.0;
    for (size_t i = 0; i < n; i++)
    {
        y = 0.6 * y + g(rng);
        v[i] = y;
    }
    double e = 0.0;
    for (double x : v)
    {
        e += x * x;
    }
    double k = rms / std::sqrt(e / (double)n);
    for (double& x : v)
    {
        x *= k;
    }
    return v;
}

inline double rms(const std::vector<double>& v, size_t from = 0, size_t to = SIZE_MAX)
{
    to = std::min(to, v.size());
    double e = 0.0;
    for (size_t i = from; i < to; i++)
    {
        e += v[i] * v[i];
    }
    return to > from ? std::sqrt(e / (double)(to - from)) : 0.0;
}

inline std::vector<double> toDouble(const std::vector<int16_t>& v)
{
    return std::vector<double>(v.begin(), v.end());
}

inline std::vector<int16_t> toInt16(const std::vector<double>& v)
{
    std::vector<int16_t> out(v.size());
    for (size_t i = 0; i < v.size(); i++)
    {
        double x = std::round(v[i]);
        out[i] = (int16_t)(x > 32767 ? 32767 : (x < -32768 ? -32768 : x));
    }
    return out;
}

} // namespace voice_signals
