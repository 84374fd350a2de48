// Reed-Solomon erasure coding of one frame's 1,200-byte packets: encoding k
// data blocks into m parity blocks, and rebuilding m lost data blocks (matrix
// inversion included, as every frame with losses needs it), beside ISA-L's
// ec_encode_data and Jerasure's Vandermonde code. The matrices differ; only
// the speed compares; every decoder's output is checked against the lost
// blocks after its run. Our figures carry their ratio to ISA-L's.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <map>
#include <utility>
#include <vector>

#include <isa-l.h>
extern "C" {
#include <jerasure.h>
#include <reed_sol.h>
}

#include "RsFec.h"

namespace
{
constexpr int kLen = 1200;

struct Blocks
{
    Blocks(int k, int m) : data(k, std::vector<unsigned char>(kLen)), parity(m, std::vector<unsigned char>(kLen))
    {
        for (auto& b : data)
            for (auto& c : b)
                c = static_cast<unsigned char>(std::rand());
        for (auto& b : data)
            dp.push_back(b.data());
        for (auto& b : parity)
            pp.push_back(b.data());
    }
    std::vector<std::vector<unsigned char>> data, parity;
    std::vector<unsigned char*> dp, pp;
};

// A decoder's output must be the lost data blocks, or its time means nothing.
bool CheckRebuilt(benchmark::State& state, const Blocks& b, const std::vector<unsigned char*>& rebuilt)
{
    for (size_t i = 0; i < rebuilt.size(); ++i)
        if (!std::equal(b.data[i].begin(), b.data[i].end(), rebuilt[i]))
        {
            state.SkipWithError("decoded data differs from the lost blocks");
            return false;
        }
    return true;
}

// ns per iteration of the ISA-L run with the same (k, m, kind).
std::map<std::tuple<int, int, int>, double> g_isal_ns;

template <class F> double TimeLoop(benchmark::State& state, F&& body)
{
    const auto begin = std::chrono::steady_clock::now();
    for (auto _ : state)
        body();
    const auto elapsed = std::chrono::steady_clock::now() - begin;
    return std::chrono::duration<double, std::nano>(elapsed).count() / static_cast<double>(state.iterations());
}

void Report(benchmark::State& state, int kind, double ns)
{
    const int k = static_cast<int>(state.range(0));
    const int m = static_cast<int>(state.range(1));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * k * kLen);
    auto it = g_isal_ns.find({k, m, kind});
    if (it != g_isal_ns.end() && it->second > 0)
        state.counters["ratio_vs_isal"] = ns / it->second;
}

void BM_IsalEncode(benchmark::State& state)
{
    const int k = static_cast<int>(state.range(0));
    const int m = static_cast<int>(state.range(1));
    Blocks b(k, m);
    std::vector<unsigned char> a((k + m) * k), tbls(k * m * 32);
    gf_gen_rs_matrix(a.data(), k + m, k);
    ec_init_tables(k, m, &a[k * k], tbls.data());
    g_isal_ns[{k, m, 0}] = TimeLoop(state, [&] { ec_encode_data(kLen, k, m, tbls.data(), b.dp.data(), b.pp.data()); });
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * k * kLen);
}

void BM_JerasureEncode(benchmark::State& state)
{
    const int k = static_cast<int>(state.range(0));
    const int m = static_cast<int>(state.range(1));
    Blocks b(k, m);
    int* matrix = reed_sol_vandermonde_coding_matrix(k, m, 8);
    std::vector<char*> dc, pc;
    for (auto* x : b.dp)
        dc.push_back(reinterpret_cast<char*>(x));
    for (auto* x : b.pp)
        pc.push_back(reinterpret_cast<char*>(x));
    const double ns = TimeLoop(state, [&] { jerasure_matrix_encode(k, m, 8, matrix, dc.data(), pc.data(), kLen); });
    Report(state, 0, ns);
    free(matrix);
}

void BM_OursEncode(benchmark::State& state)
{
    const int k = static_cast<int>(state.range(0));
    const int m = static_cast<int>(state.range(1));
    Blocks b(k, m);
    RsMapRetain();
    rs_param_* model = GetRsModel(k, k + m);
    std::vector<const unsigned char*> d(b.dp.begin(), b.dp.end());
    const double ns = TimeLoop(state, [&] { CRsFec::Encode(model, d.data(), kLen, b.pp.data()); });
    Report(state, 0, ns);
    RsMapRelease();
}

// The first m data blocks are lost; the first m parity blocks stand in.
void BM_IsalDecode(benchmark::State& state)
{
    const int k = static_cast<int>(state.range(0));
    const int m = static_cast<int>(state.range(1));
    Blocks b(k, m);
    std::vector<unsigned char> a((k + m) * k), tbls(k * m * 32);
    gf_gen_rs_matrix(a.data(), k + m, k);
    ec_init_tables(k, m, &a[k * k], tbls.data());
    ec_encode_data(kLen, k, m, tbls.data(), b.dp.data(), b.pp.data());
    std::vector<unsigned char*> in;
    std::vector<int> src;
    for (int i = m; i < k; ++i)
    {
        in.push_back(b.dp[i]);
        src.push_back(i);
    }
    for (int i = 0; i < m; ++i)
    {
        in.push_back(b.pp[i]);
        src.push_back(k + i);
    }
    std::vector<std::vector<unsigned char>> out(m, std::vector<unsigned char>(kLen));
    std::vector<unsigned char*> op;
    for (auto& o : out)
        op.push_back(o.data());
    std::vector<unsigned char> sub(k * k), inv(k * k), dec(k * m), dtbls(k * m * 32);
    g_isal_ns[{k, m, 1}] = TimeLoop(state, [&] {
        for (int r = 0; r < k; ++r)
            std::copy(&a[k * src[r]], &a[k * src[r]] + k, &sub[k * r]);
        gf_invert_matrix(sub.data(), inv.data(), k);
        for (int e = 0; e < m; ++e)
            std::copy(&inv[k * e], &inv[k * e] + k, &dec[k * e]);
        ec_init_tables(k, m, dec.data(), dtbls.data());
        ec_encode_data(kLen, k, m, dtbls.data(), in.data(), op.data());
    });
    if (!CheckRebuilt(state, b, op))
        g_isal_ns.erase({k, m, 1});
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * k * kLen);
}

void BM_JerasureDecode(benchmark::State& state)
{
    const int k = static_cast<int>(state.range(0));
    const int m = static_cast<int>(state.range(1));
    Blocks b(k, m);
    int* matrix = reed_sol_vandermonde_coding_matrix(k, m, 8);
    std::vector<char*> dc, pc;
    for (auto* x : b.dp)
        dc.push_back(reinterpret_cast<char*>(x));
    for (auto* x : b.pp)
        pc.push_back(reinterpret_cast<char*>(x));
    jerasure_matrix_encode(k, m, 8, matrix, dc.data(), pc.data(), kLen);
    std::vector<int> erasures;
    for (int i = 0; i < m; ++i)
        erasures.push_back(i);
    erasures.push_back(-1);
    // The lost blocks are rebuilt in place: keep their content aside and
    // clear them, so that the check below sees what the decoder wrote.
    Blocks original(k, m);
    original.data = b.data;
    for (int i = 0; i < m; ++i)
        std::fill(b.data[i].begin(), b.data[i].end(), 0);
    const double ns = TimeLoop(state, [&] { jerasure_matrix_decode(k, m, 8, matrix, 1, erasures.data(), dc.data(), pc.data(), kLen); });
    if (CheckRebuilt(state, original, std::vector<unsigned char*>(b.dp.begin(), b.dp.begin() + m)))
        Report(state, 1, ns);
    free(matrix);
}

void BM_OursDecode(benchmark::State& state)
{
    const int k = static_cast<int>(state.range(0));
    const int m = static_cast<int>(state.range(1));
    Blocks b(k, m);
    RsMapRetain();
    rs_param_* model = GetRsModel(k, k + m);
    std::vector<const unsigned char*> d(b.dp.begin(), b.dp.end());
    CRsFec::Encode(model, d.data(), kLen, b.pp.data());
    std::vector<const unsigned char*> in;
    std::vector<int> index, missing;
    for (int i = m; i < k; ++i)
    {
        in.push_back(b.dp[i]);
        index.push_back(i);
    }
    for (int i = 0; i < m; ++i)
    {
        in.push_back(b.pp[i]);
        index.push_back(k + i);
        missing.push_back(i);
    }
    std::vector<std::vector<unsigned char>> out(m, std::vector<unsigned char>(kLen));
    std::vector<unsigned char*> op;
    for (auto& o : out)
        op.push_back(o.data());
    const double ns = TimeLoop(state, [&] {
        CRsFec::Decode(model, in.data(), kLen, index.data(), op.data(), missing.data(), m);
    });
    if (CheckRebuilt(state, b, op))
        Report(state, 1, ns);
    RsMapRelease();
}

void Args(benchmark::internal::Benchmark* b)
{
    for (int k : {4, 16, 64})
        for (int m : {1, 4, 16})
            if (m <= k)
                b->Args({k, m});
}
} // namespace

BENCHMARK(BM_IsalEncode)->Apply(Args);
BENCHMARK(BM_JerasureEncode)->Apply(Args);
BENCHMARK(BM_OursEncode)->Apply(Args);
BENCHMARK(BM_IsalDecode)->Apply(Args);
BENCHMARK(BM_JerasureDecode)->Apply(Args);
BENCHMARK(BM_OursDecode)->Apply(Args);
