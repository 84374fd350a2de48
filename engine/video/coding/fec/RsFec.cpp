#include "RsFec.h"

#include <algorithm>
#include <atomic>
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

// Inverts in place the k x k Vandermonde matrix whose row r holds the powers
// of x_r (x_r read from column 1): column r of the inverse holds the
// coefficients of P(x) / (x + x_r), P(x) = prod(x + x_s), divided by
// prod over s != r of (x_r + x_s).
void gf_invert_vdm(unsigned char* src, int k)
{
    if (k == 1)
    {
        src[0] = 1;
        return;
    }
    std::vector<unsigned char> c(static_cast<size_t>(k), 0); // P(x) below its leading x^k
    std::vector<unsigned char> b(static_cast<size_t>(k), 0);
    std::vector<unsigned char> x(static_cast<size_t>(k), 0);
    for (int i = 0; i < k; ++i)
        x[i] = src[static_cast<size_t>(i) * k + 1];
    c[k - 1] = x[0];
    for (int i = 1; i < k; ++i)
    {
        for (int j = k - i; j < k - 1; ++j)
            c[j] ^= gf_mul_table[x[i]][c[j + 1]];
        c[k - 1] ^= x[i];
    }
    for (int row = 0; row < k; ++row)
    {
        const unsigned char xx = x[row];
        unsigned char t = 1;
        b[k - 1] = 1;
        for (int i = k - 2; i >= 0; --i)
        {
            b[i] = c[i + 1] ^ gf_mul_table[xx][b[i + 1]];
            t = gf_mul_table[xx][t] ^ b[i];
        }
        for (int col = 0; col < k; ++col)
            src[static_cast<size_t>(col) * k + row] = gf_div_table[b[col]][t];
    }
}

// c (n x m) := a (n x k) times b (k x m) over the field.
void gf_matmul(const unsigned char* a, const unsigned char* b, unsigned char* c, int n, int k, int m)
{
    for (int r = 0; r < n; ++r)
        for (int col = 0; col < m; ++col)
        {
            unsigned char acc = 0;
            for (int i = 0; i < k; ++i)
                acc ^= gf_mul_table[a[static_cast<size_t>(r) * k + i]][b[static_cast<size_t>(i) * m + col]];
            c[static_cast<size_t>(r) * m + col] = acc;
        }
}

// The k x k decoding matrix of the blocks numbered index[0 .. k-1], its
// columns in the caller's block order. Received data blocks are first moved
// to their own rows so that those rows are unit rows; index is back in the
// caller's order on return. False for a number outside the code, a data
// block given twice, or a singular matrix.
bool bld_dec_mat(const rs_param_* model, unsigned char* D, int* index)
{
    const int k = model->k;
    const int n = model->n;
    std::vector<int> perm(static_cast<size_t>(k));
    for (int i = 0; i < k; ++i)
    {
        if (index[i] < 0 || index[i] >= n)
            return false;
        perm[i] = i;
    }
    auto unshuffle_index = [&] {
        for (int i = 0; i < k;)
        {
            if (perm[i] != i)
            {
                const int p = perm[i];
                std::swap(index[i], index[p]);
                std::swap(perm[i], perm[p]);
            }
            else
            {
                ++i;
            }
        }
    };
    for (int i = 0; i < k;)
    {
        const int j = index[i];
        if (j < k && j != i)
        {
            if (index[j] == j)
            {
                unshuffle_index();
                return false; // the same data block twice
            }
            std::swap(index[i], index[j]);
            std::swap(perm[i], perm[j]);
        }
        else
        {
            ++i;
        }
    }
    std::memset(D, 0, static_cast<size_t>(k) * k);
    for (int i = 0; i < k; ++i)
    {
        unsigned char* row = D + static_cast<size_t>(i) * k;
        if (index[i] < k)
            row[index[i]] = 1;
        else
            std::memcpy(row, model->enc_matrix + static_cast<size_t>(index[i]) * k, static_cast<size_t>(k));
    }
    if (!gf_invert_mat(D, k))
    {
        unshuffle_index();
        return false;
    }
    for (int i = 0; i < k;)
    {
        if (perm[i] != i)
        {
            const int p = perm[i];
            for (int r = 0; r < k; ++r)
                std::swap(D[static_cast<size_t>(r) * k + i], D[static_cast<size_t>(r) * k + p]);
            std::swap(index[i], index[p]);
            std::swap(perm[i], perm[p]);
        }
        else
        {
            ++i;
        }
    }
    return true;
}

int LongestOf(const int* lens, int k)
{
    int len = 0;
    for (int j = 0; j < k; ++j)
        if (lens[j] > len)
            len = lens[j];
    return len;
}

// The 32-byte split-nibble table of coefficient c: c*x = lo[x & 15] ^ hi[x >> 4].
void BuildNibbleTable(unsigned char c, unsigned char* t)
{
    for (int i = 0; i < 16; ++i)
    {
        t[i] = gf_mul_table[c][i];
        t[16 + i] = gf_mul_table[c][i << 4];
    }
}

// Multiplying by c is linear over GF(2): the 8 x 8 bit matrix of the affine
// instruction, the row of output bit i in byte 7 - i.
unsigned long long AffineMatrix(unsigned char c)
{
    unsigned long long a = 0;
    for (int i = 0; i < 8; ++i)
    {
        unsigned long long row = 0;
        for (int j = 0; j < 8; ++j)
            row |= static_cast<unsigned long long>((gf_mul_table[c][1 << j] >> i) & 1) << j;
        a |= row << (8 * (7 - i));
    }
    return a;
}

void gf_dot_rows(const unsigned char* coefs, const unsigned char* tables, const unsigned long long* affine,
                 int nrows, int k, const unsigned char** src, const int* lens, int len, unsigned char** out);

int EncodeImpl(rs_param_* model, const unsigned char** data, const int* lens, int len, unsigned char** parity)
{
    if (model == nullptr || data == nullptr || parity == nullptr || len > CRsFec::kMaxBlockLen || len < 0)
        return 1;
    const int k = model->k;
    gf_dot_rows(model->enc_matrix + static_cast<size_t>(k) * k, model->enc_tables, model->enc_affine, model->n - k, k,
                data, lens, len, parity);
    return 0;
}

int DecodeImpl(rs_param_* model, const unsigned char** blocks, const int* lens, int len, int* index,
               unsigned char** out, int* missing, int count)
{
    if (model == nullptr || blocks == nullptr || index == nullptr || len > CRsFec::kMaxBlockLen || len < 0)
        return 1;
    const int k = model->k;
    if (k > CRsFec::kMaxDecodeK || count < 0 || count > k || (count > 0 && (out == nullptr || missing == nullptr)))
        return 1;
    for (int j = 0; j < count; ++j)
        if (missing[j] < 0 || missing[j] >= k)
            return 1;
    std::vector<unsigned char> d(static_cast<size_t>(k) * k);
    if (!bld_dec_mat(model, d.data(), index))
        return 1;
    std::vector<unsigned char> rows(static_cast<size_t>(count) * k);
    std::vector<unsigned char> tables(rows.size() * 32);
    std::vector<unsigned long long> affine(rows.size());
    for (int j = 0; j < count; ++j)
        std::memcpy(rows.data() + static_cast<size_t>(j) * k, d.data() + static_cast<size_t>(missing[j]) * k,
                    static_cast<size_t>(k));
    for (size_t c = 0; c < rows.size(); ++c)
    {
        BuildNibbleTable(rows[c], tables.data() + 32 * c);
        affine[c] = AffineMatrix(rows[c]);
    }
    gf_dot_rows(rows.data(), tables.data(), affine.data(), count, k, blocks, lens, len, out);
    return 0;
}

#if defined(__x86_64__)
// Output rows over 64-byte columns, both halves kept in registers while every
// source block is folded in. A source that ends inside a column is read
// through a zero-padded copy; a last partial column is stored through one.
__attribute__((target("avx2"))) void gf_dot_rows_avx2(const unsigned char* tables, int nrows, int k,
                                                      const unsigned char** src, const int* lens, int len,
                                                      unsigned char** out)
{
    const __m256i mask = _mm256_set1_epi8(0x0f);
    alignas(32) unsigned char pad[64];
    for (int r = 0; r < nrows; ++r)
    {
        const unsigned char* rt = tables + static_cast<size_t>(r) * k * 32;
        for (int c = 0; c < len; c += 64)
        {
            __m256i acc0 = _mm256_setzero_si256();
            __m256i acc1 = _mm256_setzero_si256();
            for (int j = 0; j < k; ++j)
            {
                const int sl = lens != nullptr ? lens[j] : len;
                if (c >= sl)
                    continue;
                const unsigned char* p = src[j] + c;
                if (sl - c < 64)
                {
                    std::memcpy(pad, p, static_cast<size_t>(sl - c));
                    std::memset(pad + (sl - c), 0, static_cast<size_t>(64 - (sl - c)));
                    p = pad;
                }
                const __m256i tlo =
                    _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(rt + 32 * j)));
                const __m256i thi =
                    _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(rt + 32 * j + 16)));
                const __m256i x0 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
                const __m256i x1 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 32));
                acc0 = _mm256_xor_si256(
                    acc0, _mm256_xor_si256(_mm256_shuffle_epi8(tlo, _mm256_and_si256(x0, mask)),
                                           _mm256_shuffle_epi8(thi, _mm256_and_si256(_mm256_srli_epi64(x0, 4), mask))));
                acc1 = _mm256_xor_si256(
                    acc1, _mm256_xor_si256(_mm256_shuffle_epi8(tlo, _mm256_and_si256(x1, mask)),
                                           _mm256_shuffle_epi8(thi, _mm256_and_si256(_mm256_srli_epi64(x1, 4), mask))));
            }
            if (len - c >= 64)
            {
                _mm256_storeu_si256(reinterpret_cast<__m256i*>(out[r] + c), acc0);
                _mm256_storeu_si256(reinterpret_cast<__m256i*>(out[r] + c + 32), acc1);
            }
            else
            {
                _mm256_store_si256(reinterpret_cast<__m256i*>(pad), acc0);
                _mm256_store_si256(reinterpret_cast<__m256i*>(pad + 32), acc1);
                std::memcpy(out[r] + c, pad, static_cast<size_t>(len - c));
            }
        }
    }
}
const bool s_haveAvx2 = __builtin_cpu_supports("avx2");

// Four output rows a pass over 64-byte columns with the affine instruction:
// each source column is loaded once (masked at its end) for four rows.
__attribute__((target("avx512f,avx512bw,gfni"))) void gf_dot_rows_gfni(const unsigned long long* affine, int nrows,
                                                                       int k, const unsigned char** src,
                                                                       const int* lens, int len, unsigned char** out)
{
    for (int r = 0; r < nrows; r += 4)
    {
        const int rows = nrows - r < 4 ? nrows - r : 4;
        const unsigned long long* a[4];
        for (int q = 0; q < 4; ++q)
            a[q] = affine + static_cast<size_t>(r + (q < rows ? q : 0)) * k;
        for (int c = 0; c < len; c += 64)
        {
            __m512i acc0 = _mm512_setzero_si512();
            __m512i acc1 = _mm512_setzero_si512();
            __m512i acc2 = _mm512_setzero_si512();
            __m512i acc3 = _mm512_setzero_si512();
            for (int j = 0; j < k; ++j)
            {
                const int sl = lens != nullptr ? lens[j] : len;
                if (c >= sl)
                    continue;
                const int avail = sl - c;
                const __mmask64 m = avail >= 64 ? ~0ULL : ((1ULL << avail) - 1);
                const __m512i x = _mm512_maskz_loadu_epi8(m, src[j] + c);
                acc0 = _mm512_xor_si512(acc0, _mm512_gf2p8affine_epi64_epi8(x, _mm512_set1_epi64(a[0][j]), 0));
                if (rows == 1)
                    continue; // a single parity row (the common m = 1) needs no more
                acc1 = _mm512_xor_si512(acc1, _mm512_gf2p8affine_epi64_epi8(x, _mm512_set1_epi64(a[1][j]), 0));
                acc2 = _mm512_xor_si512(acc2, _mm512_gf2p8affine_epi64_epi8(x, _mm512_set1_epi64(a[2][j]), 0));
                acc3 = _mm512_xor_si512(acc3, _mm512_gf2p8affine_epi64_epi8(x, _mm512_set1_epi64(a[3][j]), 0));
            }
            const int n = len - c;
            const __mmask64 m = n >= 64 ? ~0ULL : ((1ULL << n) - 1);
            _mm512_mask_storeu_epi8(out[r] + c, m, acc0);
            if (rows > 1)
                _mm512_mask_storeu_epi8(out[r + 1] + c, m, acc1);
            if (rows > 2)
                _mm512_mask_storeu_epi8(out[r + 2] + c, m, acc2);
            if (rows > 3)
                _mm512_mask_storeu_epi8(out[r + 3] + c, m, acc3);
        }
    }
}
const bool s_haveGfni = __builtin_cpu_supports("gfni") && __builtin_cpu_supports("avx512bw");
#else
const bool s_haveAvx2 = false;
const bool s_haveGfni = false;
#endif
std::atomic<int> s_kernel{RS_KERNEL_AUTO};

// out[r] = sum over j of coefs[r][j] * src[j] (len bytes; source j counts as
// lens[j] bytes followed by zeros when lens is given).
void gf_dot_rows(const unsigned char* coefs, const unsigned char* tables, const unsigned long long* affine,
                 int nrows, int k, const unsigned char** src, const int* lens, int len, unsigned char** out)
{
#if defined(__x86_64__)
    const int kernel = s_kernel.load(std::memory_order_relaxed);
    if (s_haveGfni && affine != nullptr && (kernel == RS_KERNEL_AUTO || kernel == RS_KERNEL_GFNI))
    {
        gf_dot_rows_gfni(affine, nrows, k, src, lens, len, out);
        return;
    }
    if (s_haveAvx2 && tables != nullptr && (kernel == RS_KERNEL_AUTO || kernel == RS_KERNEL_AVX2))
    {
        gf_dot_rows_avx2(tables, nrows, k, src, lens, len, out);
        return;
    }
#endif
    for (int r = 0; r < nrows; ++r)
    {
        std::memset(out[r], 0, static_cast<size_t>(len));
        const unsigned char* row = coefs + static_cast<size_t>(r) * k;
        for (int j = 0; j < k; ++j)
            gf_addmul(out[r], src[j], row[j], lens != nullptr ? lens[j] : len);
    }
}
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
    rs_param_* model = new (std::nothrow) rs_param_{k, n, nullptr, nullptr, nullptr};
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
    // The Vandermonde matrix V (row r: the powers of 0, then of alpha^(r-1))
    // made systematic: the parity rows are rows k .. n-1 of V times the
    // inverse of V's top k x k square.
    if (n > k)
    {
        std::vector<unsigned char> v(static_cast<size_t>(n) * k, 0);
        for (int r = 1; r < n; ++r)
            for (int c = 0; c < k; ++c)
                v[static_cast<size_t>(r) * k + c] = gf_exp[((r - 1) * c) % 255];
        gf_invert_vdm(v.data(), k);
        gf_matmul(v.data() + static_cast<size_t>(k) * k, v.data(), model->enc_matrix + static_cast<size_t>(k) * k,
                  n - k, k, k);
    }
    const size_t coefs = static_cast<size_t>(n - k) * k;
    model->enc_tables = new (std::nothrow) unsigned char[coefs * 32];
    if (model->enc_tables != nullptr)
        for (size_t c = 0; c < coefs; ++c)
            BuildNibbleTable(model->enc_matrix[static_cast<size_t>(k) * k + c], model->enc_tables + 32 * c);
    model->enc_affine = new (std::nothrow) unsigned long long[coefs];
    if (model->enc_affine != nullptr)
        for (size_t c = 0; c < coefs; ++c)
            model->enc_affine[c] = AffineMatrix(model->enc_matrix[static_cast<size_t>(k) * k + c]);
    return model;
}

void CRsFec::DeleteRsModel(rs_param_* model)
{
    if (model == nullptr)
        return;
    delete[] model->enc_matrix;
    delete[] model->enc_tables;
    delete[] model->enc_affine;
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

bool RsSelectKernel(RsKernel kernel)
{
    if ((kernel == RS_KERNEL_AVX2 && !s_haveAvx2) || (kernel == RS_KERNEL_GFNI && !s_haveGfni))
        return false;
    s_kernel.store(kernel);
    return true;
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
    const unsigned char* row = gf_mul_table[c];
    for (int i = 0; i < len; ++i)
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
