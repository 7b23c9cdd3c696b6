// AES-128 ECB over 16 KiB buffers and Base64 decoding of 16 KiB, each measured for this library
// and for OpenSSL's EVP interface in the same run. After the table, one line per operation gives
// the ratio of throughputs ours / OpenSSL (above 1.0: ours is faster).
//
// OpenSSL picks its fastest path for the CPU; OPENSSL_ia32cap="~0x200000200000000" turns off
// AES-NI (and PCLMULQDQ), leaving its best portable path.

#include "AES.h"
#include "ManifestCipher.h"

#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include <QByteArray>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

namespace {

// Each operation is registered twice in main, with names ending in /ours and /openssl, and both
// variants work on the same generated bytes, with the same key for AES. The benchmark functions
// prepare their input before the timed loop and report how many bytes they handled. RatioReporter
// collects the resulting rates while the runs are printed, and printRatios pairs them by name once
// the last run is over, so the names in main and in printRatios have to stay identical.
constexpr int bufferBytes = 16 * 1024;
const unsigned char benchKey[16] = { 0x2b, 0x7e, 0x15, 0x16, 0x28, 0xae, 0xd2, 0xa6,
                                     0xab, 0xf7, 0x15, 0x88, 0x09, 0xcf, 0x4f, 0x3c };
const unsigned char zeroChain[16] = {};

// A linear congruential generator with a fixed seed: every call returns the same bytes, so both
// libraries get identical input.
std::vector<unsigned char> sampleBytes()
{
    std::vector<unsigned char> bytes(bufferBytes);
    quint32 state = 12345;
    for (unsigned char &b : bytes) {
        state = state * 1103515245u + 12345u;
        // Bits 16 to 23 of the state, because the low bits of a generator modulo a power of two
        // repeat after short periods.
        b = static_cast<unsigned char>(state >> 16);
    }
    return bytes;
}

void oursAes(benchmark::State &state, bool decrypt)
{
    const std::vector<unsigned char> in = sampleBytes();
    std::vector<unsigned char> out(bufferBytes);
    AES aes;
    // Set once before the loop, so the key setup is not part of the measured time.
    aes.setKey(benchKey, zeroChain, 16, 16);
    for (auto _ : state) {
        if (decrypt)
            aes.decryptBuffer(in.data(), out.data(), bufferBytes, Ecb);
        else
            aes.encryptBuffer(in.data(), out.data(), bufferBytes, Ecb);
        // Together with ClobberMemory this makes the compiler assume the output is read, so it
        // cannot drop the work.
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    // From this the library derives the bytes_per_second counter; a run without it is skipped by
    // RatioReporter.
    state.SetBytesProcessed(int64_t(state.iterations()) * bufferBytes);
}

void opensslAes(benchmark::State &state, bool decrypt)
{
    const std::vector<unsigned char> in = sampleBytes();
    // EVP_CipherUpdate may in general write up to almost one block more than it is given.
    std::vector<unsigned char> out(bufferBytes + 16);
    EVP_CIPHER_CTX *ctx = EVP_CIPHER_CTX_new();
    // EVP_CIPHER_CTX_free accepts null, so one exit serves both a failed allocation and a failed
    // initialisation.
    if (!ctx
        || EVP_CipherInit_ex(ctx, EVP_aes_128_ecb(), nullptr, benchKey, nullptr, decrypt ? 0 : 1)
            != 1) {
        state.SkipWithError("EVP_CipherInit_ex failed");
        EVP_CIPHER_CTX_free(ctx);
        return;
    }
    // With padding on, decryption would hold back the last block for a final call. The buffer is
    // 16384 / 16 = 1024 whole blocks, so without padding one update handles all of it.
    EVP_CIPHER_CTX_set_padding(ctx, 0);
    for (auto _ : state) {
        int written = 0;
        EVP_CipherUpdate(ctx, out.data(), &written, in.data(), bufferBytes);
        benchmark::DoNotOptimize(written);
        benchmark::ClobberMemory();
    }
    EVP_CIPHER_CTX_free(ctx);
    state.SetBytesProcessed(int64_t(state.iterations()) * bufferBytes);
}

QByteArray sampleBase64()
{
    const std::vector<unsigned char> bytes = sampleBytes();
    return base64Encode(bytes.data(), bytes.size());
}

void oursBase64(benchmark::State &state)
{
    const QByteArray text = sampleBase64();
    for (auto _ : state) {
        QByteArray decoded = base64Decode(text);
        benchmark::DoNotOptimize(decoded.data());
    }
    // Counts decoded bytes, not characters of text, as opensslBase64 does, so the two rates
    // compare.
    state.SetBytesProcessed(int64_t(state.iterations()) * bufferBytes);
}

void opensslBase64(benchmark::State &state)
{
    const QByteArray text = sampleBase64();
    // EVP_DecodeBlock writes three bytes per four characters, padding included. For 21848
    // characters that is 16386 bytes, and the buffer has 16389.
    std::vector<unsigned char> out(size_t(text.size()) / 4 * 3 + 3);
    for (auto _ : state) {
        const int written = EVP_DecodeBlock(
            out.data(), reinterpret_cast<const unsigned char *>(text.constData()), text.size());
        benchmark::DoNotOptimize(written);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * bufferBytes);
}

// Prints the usual table and remembers each benchmark's throughput (the median where
// repetitions give one) for the ratio lines.
class RatioReporter : public benchmark::ConsoleReporter
{
public:
    void ReportRuns(const std::vector<Run> &reports) override
    {
        ConsoleReporter::ReportRuns(reports);
        for (const Run &run : reports) {
            if (run.error_occurred)
                continue;
            const auto rate = run.counters.find("bytes_per_second");
            if (rate == run.counters.end())
                continue;
            const bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
            // Other aggregates, such as the standard deviation, carry the same counter but are not
            // a throughput to compare.
            if (run.run_type == Run::RT_Aggregate && !median)
                continue;
            // The registered name alone, without suffixes such as the repetition count, so
            // printRatios can look it up.
            const std::string &name = run.run_name.function_name;
            // A median always wins; a single run counts only while no median is known. Runs of 90,
            // 100 and 120 followed by their median leave 100.
            if (median || !medians.count(name))
                throughput[name] = rate->second.value;
            if (median)
                medians[name] = true;
        }
    }

    void printRatios() const
    {
        const char *cap = std::getenv("OPENSSL_ia32cap");
        std::printf("\nOpenSSL path: %s\n",
                    cap ? "OPENSSL_ia32cap set (AES-NI off if ~0x200000200000000)"
                        : "default (AES-NI where the CPU has it)");
        for (const char *operation :
             { "AES-128 ECB encrypt 16KiB", "AES-128 ECB decrypt 16KiB", "Base64 decode 16KiB" }) {
            const auto ours = throughput.find(std::string(operation) + "/ours");
            const auto theirs = throughput.find(std::string(operation) + "/openssl");
            // A benchmark that was filtered out or failed has no entry, and its pair is then left
            // out.
            if (ours == throughput.end() || theirs == throughput.end() || theirs->second <= 0)
                continue;
            std::printf("ratio ours/OpenSSL %-27s %6.3f  (ours %8.1f MB/s, OpenSSL %8.1f MB/s)\n",
                        operation, ours->second / theirs->second, ours->second / 1e6,
                        theirs->second / 1e6);
        }
    }

private:
    std::map<std::string, double> throughput;
    std::map<std::string, bool> medians;
};

} // namespace

int main(int argc, char **argv)
{
    benchmark::RegisterBenchmark("AES-128 ECB encrypt 16KiB/ours", oursAes, false);
    benchmark::RegisterBenchmark("AES-128 ECB encrypt 16KiB/openssl", opensslAes, false);
    benchmark::RegisterBenchmark("AES-128 ECB decrypt 16KiB/ours", oursAes, true);
    benchmark::RegisterBenchmark("AES-128 ECB decrypt 16KiB/openssl", opensslAes, true);
    benchmark::RegisterBenchmark("Base64 decode 16KiB/ours", oursBase64);
    benchmark::RegisterBenchmark("Base64 decode 16KiB/openssl", opensslBase64);
    // Takes the library's own flags out of argv, so it must come before the check for unrecognised
    // arguments.
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.printRatios();
    benchmark::Shutdown();
    return 0;
}
