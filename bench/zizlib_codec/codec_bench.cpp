// Base64 and AES-128-ECB of the base library beside OpenSSL, on the same data.
// After the usual table the run prints, for each pair, our time over OpenSSL's.
#include <benchmark/benchmark.h>

#include <openssl/evp.h>
#include <unistd.h>

#include <cstdio>
#include <map>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "ZIZEncryption.h"
#include "_chEncode.h"

namespace
{
std::vector<unsigned char> randomBytes(size_t n)
{
    std::mt19937 rng(1);
    std::vector<unsigned char> v(n);
    for (auto& b : v)
        b = static_cast<unsigned char>(rng());
    return v;
}

const unsigned char s_key[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};

void Base64Encode_Ours(benchmark::State& state)
{
    auto data = randomBytes(state.range(0));
    for (auto _ : state)
    {
        chReferenceStringT<char> text = zizBin2Base64(data.data(), static_cast<int>(data.size()));
        benchmark::DoNotOptimize(text.c_str());
    }
    state.SetBytesProcessed(state.iterations() * state.range(0));
}

void Base64Encode_OpenSSL(benchmark::State& state)
{
    auto data = randomBytes(state.range(0));
    for (auto _ : state)
    {
        // A fresh output buffer each time, as our encoder makes a new string.
        std::string text(4 * ((data.size() + 2) / 3) + 1, '\0');
        EVP_EncodeBlock(reinterpret_cast<unsigned char*>(&text[0]), data.data(), static_cast<int>(data.size()));
        benchmark::DoNotOptimize(text.data());
    }
    state.SetBytesProcessed(state.iterations() * state.range(0));
}

void Base64Decode_Ours(benchmark::State& state)
{
    auto data = randomBytes(state.range(0));
    chReferenceStringT<char> text = zizBin2Base64(data.data(), static_cast<int>(data.size()));
    for (auto _ : state)
    {
        auto bytes = zizBase642Bin(text);
        benchmark::DoNotOptimize(bytes.data());
    }
    state.SetBytesProcessed(state.iterations() * state.range(0));
}

void Base64Decode_OpenSSL(benchmark::State& state)
{
    auto data = randomBytes(state.range(0));
    chReferenceStringT<char> text = zizBin2Base64(data.data(), static_cast<int>(data.size()));
    for (auto _ : state)
    {
        std::vector<unsigned char> bytes(text.length() / 4 * 3 + 3);
        EVP_DecodeBlock(bytes.data(), reinterpret_cast<const unsigned char*>(text.c_str()), text.length());
        benchmark::DoNotOptimize(bytes.data());
    }
    state.SetBytesProcessed(state.iterations() * state.range(0));
}

void AesEcb_Ours(benchmark::State& state)
{
    auto data = randomBytes(state.range(0));
    aesEncrypt aes(s_key, 16);
    for (auto _ : state)
    {
        auto out = aes.Encrypt(data.data(), static_cast<int>(data.size()), PADDING_ZERO);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(state.iterations() * state.range(0));
}

void AesEcb_OpenSSL(benchmark::State& state)
{
    auto data = randomBytes(state.range(0));
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    EVP_EncryptInit_ex2(ctx, EVP_aes_128_ecb(), s_key, nullptr, nullptr);
    EVP_CIPHER_CTX_set_padding(ctx, 0);
    for (auto _ : state)
    {
        std::vector<unsigned char> out(data.size());
        int n = 0;
        EVP_EncryptUpdate(ctx, out.data(), &n, data.data(), static_cast<int>(data.size()));
        benchmark::DoNotOptimize(out.data());
    }
    EVP_CIPHER_CTX_free(ctx);
    state.SetBytesProcessed(state.iterations() * state.range(0));
}

BENCHMARK(Base64Encode_Ours)->Arg(48)->Arg(4096);
BENCHMARK(Base64Encode_OpenSSL)->Arg(48)->Arg(4096);
BENCHMARK(Base64Decode_Ours)->Arg(48)->Arg(4096);
BENCHMARK(Base64Decode_OpenSSL)->Arg(48)->Arg(4096);
BENCHMARK(AesEcb_Ours)->Arg(48)->Arg(4096);
BENCHMARK(AesEcb_OpenSSL)->Arg(48)->Arg(4096);

// The console table, then "ours / OpenSSL" for every pair of runs.
class RatioReporter : public benchmark::ConsoleReporter
{
public:
    // Colours only on a terminal, as the library's own reporter does.
    RatioReporter() : ConsoleReporter(isatty(STDOUT_FILENO) ? OO_Defaults : OO_Tabular) {}

    void ReportRuns(const std::vector<Run>& runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs)
            if (run.run_type == Run::RT_Iteration)
                m_times[run.benchmark_name()] = run.GetAdjustedRealTime();
    }

    void Finalize() override
    {
        ConsoleReporter::Finalize();
        for (const auto& [name, time] : m_times)
        {
            const size_t nPos = name.find("_Ours");
            if (nPos == std::string::npos)
                continue;
            std::string other = name;
            other.replace(nPos, 5, "_OpenSSL");
            auto it = m_times.find(other);
            if (it == m_times.end() || it->second <= 0)
                continue;
            std::string pair = name;
            pair.erase(nPos, 5);
            GetOutputStream() << "ratio " << pair << ": ours / OpenSSL = " << time / it->second << "\n";
        }
    }

private:
    std::map<std::string, double> m_times;
};
} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
