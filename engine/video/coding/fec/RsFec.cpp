#include "RsFec.h"

#include <cstring>
#include <map>
#include <mutex>
#include <new>
#include <vector>

#include "com_lock.h"

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace
{
// Primitive polynomials by field width; the 8-bit one is used.
const unsigned int prim_poly[16] = {0,   0,    0x7,  0xB,  0x13,  0x25,  0x43,   0x89,
                                    0x11D, 0x211, 0x409, 0x805, 0x1053, 0x201B, 0x4443, 0x8003};

unsigned char gf_exp[510];
int gf_log[256];
unsigned char gf_mul_table[256][256];
unsigned char gf_div_table[256][256];
bool m_bInited = false;
std::once_flag s_tablesOnce;

void gf_gen_elem()
{
    const unsigned int poly = prim_poly[8];
    for (int i = 0; i < 8; ++i)
    {
        gf_exp[i] = static_cast<unsigned char>(1u << i);
        gf_log[1u << i] = i;
    }
    gf_exp[8] = static_cast<unsigned char>(poly & 0xff);
    gf_log[gf_exp[8]] = 8;
    for (int i = 9; i < 255; ++i)
    {
        const unsigned int shifted = static_cast<unsigned int>(gf_exp[i - 1]) << 1;
        gf_exp[i] = static_cast<unsigned char>((shifted & 0x100) ? ((shifted & 0xff) ^ (poly & 0xff)) : shifted);
        gf_log[gf_exp[i]] = i;
    }
    gf_log[0] = 255;
    for (int i = 0; i < 255; ++i)
        gf_exp[i + 255] = gf_exp[i];
}

void gf_init_mul_table()
{
    for (int a = 1; a < 256; ++a)
        for (int b = 1; b < 256; ++b)
        {
            gf_mul_table[a][b] = gf_exp[gf_log[a] + gf_log[b]];
            gf_div_table[a][b] = gf_exp[gf_log[a] - gf_log[b] + 255];
        }
    for (int i = 0; i < 256; ++i)
    {
        gf_mul_table[0][i] = gf_mul_table[i][0] = 0;
        gf_div_table[0][i] = gf_div_table[i][0] = 0;
    }
}

CMyMutex& CacheMutex()
{
    static CMyMutex mutex;
    return mutex;
}
std::map<unsigned int, rs_param_*> s_rsModelMap;
int s_rsRetainCount = 0;

void EmptyCacheLocked()
{
    for (auto& entry : s_rsModelMap)
        CRsFec::DeleteRsModel(entry.second);
    s_rsModelMap.clear();
}

// Gauss-Jordan inversion of the k x k matrix m in place; false when singular.
bool gf_invert_mat(unsigned char* m, int k)
{
    std::vector<unsigned char> inv(static_cast<size_t>(k) * k, 0);
    for (int i = 0; i < k; ++i)
        inv[static_cast<size_t>(i) * k + i] = 1;
    for (int c = 0; c < k; ++c)
    {
        unsigned char* row_c = m + static_cast<size_t>(c) * k;
        unsigned char* inv_c = inv.data() + static_cast<size_t>(c) * k;
        if (row_c[c] == 0)
        {
            int r = c + 1;
            while (r < k && m[static_cast<size_t>(r) * k + c] == 0)
                ++r;
            if (r == k)
                return false;
            std::swap_ranges(row_c, row_c + k, m + static_cast<size_t>(r) * k);
            std::swap_ranges(inv_c, inv_c + k, inv.data() + static_cast<size_t>(r) * k);
        }
        const unsigned char v = gf_div_table[1][row_c[c]];
        for (int j = 0; j < k; ++j)
        {
            row_c[j] = gf_mul_table[v][row_c[j]];
            inv_c[j] = gf_mul_table[v][inv_c[j]];
        }
        for (int r = 0; r < k; ++r)
        {
            if (r == c)
                continue;
            unsigned char* row_r = m + static_cast<size_t>(r) * k;
            const unsigned char f = row_r[c];
            if (f == 0)
                continue;
            gf_addmul(row_r, row_c, f, k);
            gf_addmul(inv.data() + static_cast<size_t>(r) * k, inv_c, f, k);
        }
    }
    std::memcpy(m, inv.data(), inv.size());
    return true;
}

// The point of block r of the Vandermonde construction: 0, then alpha^(r-1).
unsigned char VdmPoint(int r)
{
    return r == 0 ? 0 : gf_exp[(r - 1) % 255];
}

int LongestOf(const int* lens, int k)
{
    int len = 0;
    for (int j = 0; j < k; ++j)
        if (lens[j] > len)
            len = lens[j];
    return len;
}

int EncodeImpl(rs_param_* model, const unsigned char** data, const int* lens, int len, unsigned char** parity)
{
    if (model == nullptr || data == nullptr || parity == nullptr || len > CRsFec::kMaxBlockLen || len < 0)
        return 1;
    const int k = model->k;
    for (int i = 0; i < model->n - k; ++i)
    {
        std::memset(parity[i], 0, static_cast<size_t>(len));
        const unsigned char* row = model->enc_matrix + static_cast<size_t>(k + i) * k;
        for (int j = 0; j < k; ++j)
            gf_addmul(parity[i], data[j], row[j], lens != nullptr ? lens[j] : len);
    }
    return 0;
}

int DecodeImpl(rs_param_* model, const unsigned char** blocks, const int* lens, int len, int* index,
               unsigned char** out, int* missing, int count)
{
    if (model == nullptr || blocks == nullptr || index == nullptr || len > CRsFec::kMaxBlockLen || len < 0)
        return 1;
    const int k = model->k;
    const int n = model->n;
    if (k > CRsFec::kMaxDecodeK || count < 0 || count > k || (count > 0 && (out == nullptr || missing == nullptr)))
        return 1;
    for (int j = 0; j < count; ++j)
        if (missing[j] < 0 || missing[j] >= k)
            return 1;
    // Row i of D is the encoding row of the block received in position i.
    std::vector<unsigned char> d(static_cast<size_t>(k) * k);
    for (int i = 0; i < k; ++i)
    {
        if (index[i] < 0 || index[i] >= n)
            return 1;
        std::memcpy(d.data() + static_cast<size_t>(i) * k, model->enc_matrix + static_cast<size_t>(index[i]) * k,
                    static_cast<size_t>(k));
    }
    if (!gf_invert_mat(d.data(), k))
        return 1;
    for (int j = 0; j < count; ++j)
    {
        std::memset(out[j], 0, static_cast<size_t>(len));
        const unsigned char* row = d.data() + static_cast<size_t>(missing[j]) * k;
        for (int i = 0; i < k; ++i)
            gf_addmul(out[j], blocks[i], row[i], lens != nullptr ? lens[i] : len);
    }
    return 0;
}

#if defined(__x86_64__)
// Split-nibble multiply: c*x = lo[x & 15] ^ hi[x >> 4], 32 bytes a step.
__attribute__((target("avx2"))) int gf_addmul_avx2(unsigned char* dst, const unsigned char* src, unsigned char c,
                                                   int len)
{
    alignas(16) unsigned char lo[16];
    alignas(16) unsigned char hi[16];
    for (int i = 0; i < 16; ++i)
    {
        lo[i] = gf_mul_table[c][i];
        hi[i] = gf_mul_table[c][i << 4];
    }
    const __m256i tlo = _mm256_broadcastsi128_si256(_mm_load_si128(reinterpret_cast<const __m128i*>(lo)));
    const __m256i thi = _mm256_broadcastsi128_si256(_mm_load_si128(reinterpret_cast<const __m128i*>(hi)));
    const __m256i mask = _mm256_set1_epi8(0x0f);
    int i = 0;
    for (; i + 32 <= len; i += 32)
    {
        const __m256i x = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(src + i));
        const __m256i pl = _mm256_shuffle_epi8(tlo, _mm256_and_si256(x, mask));
        const __m256i ph = _mm256_shuffle_epi8(thi, _mm256_and_si256(_mm256_srli_epi64(x, 4), mask));
        __m256i d = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(dst + i));
        d = _mm256_xor_si256(d, _mm256_xor_si256(pl, ph));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + i), d);
    }
    return i;
}
const bool s_haveAvx2 = __builtin_cpu_supports("avx2");
#endif
} // namespace

void CRsFec::InitRsCoding()
{
    std::call_once(s_tablesOnce, [] {
        gf_gen_elem();
        gf_init_mul_table();
        m_bInited = true;
    });
}

rs_param_* CRsFec::CreateRsModel(int k, int n)
{
    InitRsCoding();
    if (k < 1 || k > 256 || n > 256 || k > n)
        return nullptr;
    rs_param_* model = new (std::nothrow) rs_param_{k, n, nullptr};
    if (model == nullptr)
        return nullptr;
    model->enc_matrix = new (std::nothrow) unsigned char[static_cast<size_t>(n) * k]();
    if (model->enc_matrix == nullptr)
    {
        delete model;
        return nullptr;
    }
    for (int i = 0; i < k; ++i)
        model->enc_matrix[static_cast<size_t>(i) * k + i] = 1;
    // Parity row r holds the Lagrange basis polynomials of the points of the
    // data blocks, evaluated at the point of block r: the Vandermonde matrix
    // made systematic.
    for (int r = k; r < n; ++r)
    {
        const unsigned char x = VdmPoint(r);
        unsigned char* row = model->enc_matrix + static_cast<size_t>(r) * k;
        for (int j = 0; j < k; ++j)
        {
            const unsigned char xj = VdmPoint(j);
            unsigned char num = 1;
            unsigned char den = 1;
            for (int s = 0; s < k; ++s)
            {
                if (s == j)
                    continue;
                const unsigned char xs = VdmPoint(s);
                num = gf_mul_table[num][x ^ xs];
                den = gf_mul_table[den][xj ^ xs];
            }
            row[j] = gf_div_table[num][den];
        }
    }
    return model;
}

void CRsFec::DeleteRsModel(rs_param_* model)
{
    if (model == nullptr)
        return;
    delete[] model->enc_matrix;
    delete model;
}

int CRsFec::Encode(rs_param_* model, const unsigned char** data, int len, unsigned char** parity)
{
    return EncodeImpl(model, data, nullptr, len, parity);
}

int CRsFec::Encode(rs_param_* model, const unsigned char** data, int* lens, unsigned char** parity)
{
    if (model == nullptr || lens == nullptr)
        return 1;
    return EncodeImpl(model, data, lens, LongestOf(lens, model->k), parity);
}

int CRsFec::Decode(rs_param_* model, const unsigned char** blocks, int len, int* index, unsigned char** out,
                   int* missing, int count)
{
    return DecodeImpl(model, blocks, nullptr, len, index, out, missing, count);
}

int CRsFec::Decode(rs_param_* model, const unsigned char** blocks, int* lens, int* index, unsigned char** out,
                   int* missing, int count)
{
    if (model == nullptr || lens == nullptr)
        return 1;
    return DecodeImpl(model, blocks, lens, LongestOf(lens, model->k), index, out, missing, count);
}

rs_param_* GetRsModel(int k, int n)
{
    PattAutoLock<CMyMutex> lock(CacheMutex());
    const unsigned int key = (static_cast<unsigned int>(k) << 16) | (static_cast<unsigned int>(n) & 0xFFFF);
    auto it = s_rsModelMap.find(key);
    if (it != s_rsModelMap.end() && it->second != nullptr)
        return it->second;
    rs_param_* model = CRsFec::CreateRsModel(k, n);
    s_rsModelMap[key] = model;
    return model;
}

int RsMapRetain()
{
    PattAutoLock<CMyMutex> lock(CacheMutex());
    if (s_rsRetainCount == 0)
        EmptyCacheLocked();
    return ++s_rsRetainCount;
}

int RsMapRelease()
{
    PattAutoLock<CMyMutex> lock(CacheMutex());
    if (--s_rsRetainCount > 0)
        return s_rsRetainCount;
    s_rsRetainCount = 0;
    EmptyCacheLocked();
    return 0;
}

unsigned char gf_divide(unsigned char a, unsigned char b)
{
    CRsFec::InitRsCoding();
    return gf_div_table[a][b];
}

unsigned char gf_multiply(unsigned char a, unsigned char b)
{
    CRsFec::InitRsCoding();
    return gf_mul_table[a][b];
}

void gf_add(unsigned char* dst, unsigned char* src, int len)
{
    for (int u = 0; u < len / 16; ++u)
        for (int i = 0; i < 16; ++i)
            dst[u * 16 + i] ^= src[u * 16 + i];
}

void gf_addmul(unsigned char* dst, const unsigned char* src, unsigned char c, int len)
{
    if (c == 0 || len <= 0)
        return;
    int i = 0;
#if defined(__x86_64__)
    if (s_haveAvx2)
        i = gf_addmul_avx2(dst, src, c, len);
#endif
    const unsigned char* row = gf_mul_table[c];
    for (; i < len; ++i)
        dst[i] ^= row[src[i]];
}

const unsigned char* gf_exp_table()
{
    CRsFec::InitRsCoding();
    return gf_exp;
}

const int* gf_log_table()
{
    CRsFec::InitRsCoding();
    return gf_log;
}
