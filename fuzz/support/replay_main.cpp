// Runs a fuzz harness once over each given input, without libFuzzer: the test
// build links this in place of libFuzzer's main so that every corpus is
// replayed under the sanitizers on each test run.
//
//   <harness> [--pending] PATH...
//
// A PATH that is a folder stands for the regular files in it, in name order.
// Inputs named pending-* reproduce faults that are not mended yet: in a folder
// they are passed over unless --pending is given; named alone they are run. Each input is handed over in a heap
// block of exactly its size, so that a read past its end is caught. The run
// fails when no input was run at all (a wrong or empty corpus folder).
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);
extern "C" __attribute__((weak)) int LLVMFuzzerInitialize(int* argc, char*** argv);

namespace
{
namespace fs = std::filesystem;

bool isPending(const fs::path& path)
{
    return path.filename().string().rfind("pending-", 0) == 0;
}

// The regular files a path names, in name order, with a folder's pending-*
// inputs counted in nPassedOver unless bPending; false when the path names
// neither a regular file nor a folder.
bool collectInputs(const fs::path& path, bool bPending, std::vector<fs::path>& inputs, int& nPassedOver)
{
    std::error_code ec;
    if (fs::is_regular_file(path, ec))
    {
        inputs.push_back(path);
        return true;
    }
    if (!fs::is_directory(path, ec))
        return false;
    std::vector<fs::path> files;
    for (const fs::directory_entry& entry : fs::directory_iterator(path, ec))
    {
        if (!entry.is_regular_file(ec) || entry.path().filename().string()[0] == '.')
            continue;
        if (!bPending && isPending(entry.path()))
        {
            std::fprintf(stderr, "replay: passing over %s (fault not mended yet)\n", entry.path().c_str());
            ++nPassedOver;
            continue;
        }
        files.push_back(entry.path());
    }
    if (ec)
        return false;
    std::sort(files.begin(), files.end());
    inputs.insert(inputs.end(), files.begin(), files.end());
    return true;
}

bool readInput(const fs::path& path, std::vector<uint8_t>& bytes)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return false;
    bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return !in.bad();
}
} // namespace

int main(int argc, char** argv)
{
    if (LLVMFuzzerInitialize)
        LLVMFuzzerInitialize(&argc, &argv);

    bool bPending = false;
    for (int i = 1; i < argc; ++i)
        bPending = bPending || std::strcmp(argv[i], "--pending") == 0;
    std::vector<fs::path> inputs;
    int nPassedOver = 0;
    for (int i = 1; i < argc; ++i)
    {
        if (std::strcmp(argv[i], "--pending") == 0)
            continue;
        if (!collectInputs(argv[i], bPending, inputs, nPassedOver))
        {
            std::fprintf(stderr, "replay: %s is neither a file nor a folder\n", argv[i]);
            return 2;
        }
    }

    int nRun = 0;
    std::vector<uint8_t> bytes;
    for (const fs::path& path : inputs)
    {
        if (!readInput(path, bytes))
        {
            std::fprintf(stderr, "replay: cannot read %s\n", path.c_str());
            return 2;
        }
        std::fprintf(stderr, "replay: %s (%zu bytes)\n", path.c_str(), bytes.size());
        std::fflush(stderr);
        std::unique_ptr<uint8_t[]> copy(new uint8_t[bytes.size()]);
        std::copy(bytes.begin(), bytes.end(), copy.get());
        LLVMFuzzerTestOneInput(copy.get(), bytes.size());
        ++nRun;
    }
    std::fprintf(stderr, "replay: %d inputs run, %d passed over\n", nRun, nPassedOver);
    if (nRun == 0)
    {
        std::fprintf(stderr, "replay: no input was run\n");
        return 1;
    }
    return 0;
}
