// Systematic Reed-Solomon erasure code over GF(2^8) (polynomial 0x11D,
// generator 2) on byte blocks. From k data blocks it makes n - k parity
// blocks; any k of the n blocks, with their block numbers, give the data
// back. Coding models are cached per (k, n) for the whole process.
#pragma once

struct rs_param_
{
    int k;
    int n;
    // n rows of k coefficients; rows 0 .. k-1 are the identity.
    unsigned char* enc_matrix;
    // The parity rows as split-nibble product tables (32 bytes a coefficient),
    // made with the model for the vector multiply.
    unsigned char* enc_tables;
    // The same coefficients as 8 x 8 bit matrices for the affine instruction.
    unsigned long long* enc_affine;
};

class CRsFec
{
public:
    static constexpr int kMaxBlockLen = 1600;
    static constexpr int kMaxDecodeK = 255;

    static void InitRsCoding();
    static rs_param_* CreateRsModel(int k, int n);
    static void DeleteRsModel(rs_param_* model);

    // Return 0, or 1 (nothing written) when a block is longer than 1600 bytes.
    static int Encode(rs_param_* model, const unsigned char** data, int len, unsigned char** parity);
    static int Encode(rs_param_* model, const unsigned char** data, int* lens, unsigned char** parity);
    // Return 0, or 1 when a block is too long, a block number is out of range,
    // a missing number is not a data block or the received rows are singular.
    static int Decode(rs_param_* model, const unsigned char** blocks, int len, int* index, unsigned char** out,
                      int* missing, int count);
    static int Decode(rs_param_* model, const unsigned char** blocks, int* lens, int* index, unsigned char** out,
                      int* missing, int count);
};

// The cached model of (k, n); null when it cannot be made.
rs_param_* GetRsModel(int k, int n);
int RsMapRetain();
int RsMapRelease();

unsigned char gf_divide(unsigned char a, unsigned char b);
unsigned char gf_multiply(unsigned char a, unsigned char b);
// dst ^= src over the whole 16-byte units of len.
void gf_add(unsigned char* dst, unsigned char* src, int len);
// dst[i] ^= c * src[i] for i < len.
void gf_addmul(unsigned char* dst, const unsigned char* src, unsigned char c, int len);

// The multiply kernels of the coding calls: the widest the processor has
// (affine instruction, 32-byte table look-ups, bytes one by one). Tests pin
// one to check each against the others.
enum RsKernel
{
    RS_KERNEL_AUTO,
    RS_KERNEL_SCALAR,
    RS_KERNEL_AVX2,
    RS_KERNEL_GFNI,
};
// False when the processor lacks what the kernel needs.
bool RsSelectKernel(RsKernel kernel);

// The field tables (built by the first model or InitRsCoding).
const unsigned char* gf_exp_table();
const int* gf_log_table();
