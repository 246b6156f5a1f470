// The installer's signature check against a bare SHA-256 of the same file:
// the check should cost little more than reading and hashing it.
#include "src/tolvex_d_crypto.h"

#include <benchmark/benchmark.h>

#include <openssl/evp.h>
#include <openssl/pem.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

namespace {

constexpr std::size_t file_size = 100u << 20;

// The file is 100 writes of one 1 MiB block, whose byte i is i * 131 + 7 truncated to a char. For
// example, i = 2 gives 269, which stores 13.
struct Fixture {
    Fixture() {
        path = (std::filesystem::temp_directory_path() /
                ("tvx_bench_update_" + std::to_string(::getpid())))
                   .string();
        std::vector<char> block(1 << 20);
        for (std::size_t i = 0; i < block.size(); ++i)
            block[i] = char(i * 131 + 7);
        std::ofstream out(path, std::ios::binary);
        for (std::size_t i = 0; i < file_size / block.size(); ++i)
            out.write(block.data(), std::streamsize(block.size()));
        // A 1024-bit modulus gives 128-byte RSA signatures, the length used for the signature
        // below.
        key = EVP_RSA_gen(1024);
        BIO* bio = BIO_new(BIO_s_mem());
        i2b_PublicKey_bio(bio, key);
        char* data = nullptr;
        // data points into the BIO's own buffer, so it must be copied into blob before BIO_free
        // releases it.
        const long size = BIO_get_mem_data(bio, &data);
        blob.assign(data, data + size);
        BIO_free(bio);
        signature.assign(128, 0x5A); // refused, after the whole file is hashed
    }
    // The fixture is static, so the key is freed and the 100 MiB file removed only at program
    // exit.
    ~Fixture() {
        EVP_PKEY_free(key);
        std::remove(path.c_str());
    }
    std::string path;
    EVP_PKEY* key = nullptr;
    std::vector<uint8_t> blob;
    std::vector<uint8_t> signature;
};

Fixture& fixture() {
    static Fixture f;
    return f;
}

void BM_VerifySignature(benchmark::State& state) {
    // The fixture is fetched before the timed loop, so writing the file is never timed.
    Fixture& f = fixture();
    for (auto _ : state)
        benchmark::DoNotOptimize(tolvex_d::verify_signature(f.path, f.signature, f.blob));
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(file_size));
}

// Reference: the same file read and hashed with plain EVP SHA-256.
void BM_PlainSha256(benchmark::State& state) {
    Fixture& f = fixture();
    std::vector<unsigned char> buffer(16384);
    unsigned char digest[EVP_MAX_MD_SIZE];
    for (auto _ : state) {
        // Each iteration gets a new context and reopens the file, so every pass hashes all
        // 104,857,600 bytes from the start.
        EVP_MD_CTX* ctx = EVP_MD_CTX_new();
        EVP_DigestInit_ex(ctx, EVP_sha256(), nullptr);
        const int fd = ::open(f.path.c_str(), O_RDONLY);
        ssize_t got;
        // read returns 0 at end of file and -1 on error; either one ends the loop.
        while ((got = ::read(fd, buffer.data(), buffer.size())) > 0)
            EVP_DigestUpdate(ctx, buffer.data(), std::size_t(got));
        ::close(fd);
        unsigned size = 0;
        // For SHA-256, size is set to 32.
        EVP_DigestFinal_ex(ctx, digest, &size);
        EVP_MD_CTX_free(ctx);
        benchmark::DoNotOptimize(digest);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(file_size));
}

// Both benchmarks run a fixed 10 iterations over the same file.
BENCHMARK(BM_PlainSha256)->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(BM_VerifySignature)->Unit(benchmark::kMillisecond)->Iterations(10);

} // namespace
