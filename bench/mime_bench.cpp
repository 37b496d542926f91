// Throughput of text wrapping, base64 and the attachment path. Run through bench/run.sh.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "postrix/codec/base64.h"
#include "postrix/mail/appoctetstream.h"
#include "postrix/mail/textplain.h"

namespace {

using postrix::Base64;

// Prose-like text: words of 1 to 12 letters, single blanks, a CR LF now and then.
std::string Prose(std::size_t size) {
    std::mt19937 random(1);
    std::string text;
    text.reserve(size + 16);
    while (text.size() < size) {
        text.append(random() % 12 + 1, static_cast<char>('a' + random() % 26));
        text += random() % 40 == 0 ? "\r\n" : " ";
    }
    text.resize(size);
    return text;
}

std::vector<unsigned char> Bytes(std::size_t size) {
    std::mt19937 random(2);
    std::vector<unsigned char> bytes(size);
    for (auto& byte : bytes) byte = static_cast<unsigned char>(random());
    return bytes;
}

void BM_WrapText(benchmark::State& state) {
    const std::string text = Prose(static_cast<std::size_t>(state.range(0)));
    const postrix::TextPlainAgent agent(0, 76);
    for (auto _ : state) benchmark::DoNotOptimize(agent.WrapText(text));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_WrapText)->Arg(1 << 20)->Arg(16 << 20)->Unit(benchmark::kMillisecond);

// The hard cases for a wrapper that splices: one word after a single blank, broken again and again at that
// blank far behind, and blank runs at width 1, where nearly every character makes a break.
void BM_WrapTextHard(benchmark::State& state) {
    const auto size = static_cast<std::size_t>(state.range(0));
    const bool longWord = state.range(1) == 0;
    std::string text;
    if (longWord) {
        text = "a " + std::string(size - 2, 'b');
    } else {
        while (text.size() < size) text += "ab   c \r\n";
        text.resize(size);
    }
    const postrix::TextPlainAgent agent(0, longWord ? 76 : 1);
    for (auto _ : state) benchmark::DoNotOptimize(agent.WrapText(text));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
    state.SetLabel(longWord ? "one long word, width 76" : "blank runs, width 1");
}
BENCHMARK(BM_WrapTextHard)
    ->Args({1 << 20, 0})
    ->Args({16 << 20, 0})
    ->Args({1 << 20, 1})
    ->Args({16 << 20, 1})
    ->Unit(benchmark::kMillisecond);

void BM_Memcpy(benchmark::State& state) {
    const auto input = Bytes(static_cast<std::size_t>(state.range(0)));
    std::vector<unsigned char> output(input.size());
    for (auto _ : state) {
        std::memcpy(output.data(), input.data(), input.size());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_Memcpy)->Arg(1 << 20)->Arg(64 << 20)->Unit(benchmark::kMicrosecond);

// What a fresh allocation of that size costs here before anything is written to it: the first touch of
// every page. On some virtual machines this, not the encoding, bounds any code that builds a large new
// string.
void BM_FreshString(benchmark::State& state) {
    for (auto _ : state) {
        std::string text(static_cast<std::size_t>(state.range(0)), '\0');
        benchmark::DoNotOptimize(text.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_FreshString)->Arg(64 << 20)->Unit(benchmark::kMicrosecond);

void BM_Base64Encode(benchmark::State& state) {
    const auto input = Bytes(static_cast<std::size_t>(state.range(0)));
    Base64 codec;
    for (auto _ : state) {
        benchmark::DoNotOptimize(codec.Encode(input.data(), static_cast<std::int32_t>(input.size())));
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_Base64Encode)->Arg(1 << 20)->Arg(64 << 20)->Unit(benchmark::kMicrosecond);

// The encoder alone, into memory that is already there (as when the attachment path writes into the
// body it reserved).
void BM_Base64EncodeTo(benchmark::State& state) {
    const auto input = Bytes(static_cast<std::size_t>(state.range(0)));
    std::string output(Base64::EncodedLength(input.size()), '\0');
    for (auto _ : state) {
        Base64::EncodeTo(input.data(), input.size(), output.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_Base64EncodeTo)->Arg(1 << 20)->Arg(64 << 20)->Unit(benchmark::kMicrosecond);

void BM_Base64Decode(benchmark::State& state) {
    const auto input = Bytes(static_cast<std::size_t>(state.range(0)));
    Base64 codec;
    const std::string text = codec.Encode(input.data(), static_cast<std::int32_t>(input.size()));
    std::vector<unsigned char> output(text.size() + 1);
    for (auto _ : state) {
        benchmark::DoNotOptimize(codec.Decode(text.c_str(), output.data()));
        benchmark::ClobberMemory();
    }
    // Measured against the decoded size, like the other figures.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_Base64Decode)->Arg(1 << 20)->Arg(64 << 20)->Unit(benchmark::kMicrosecond);

// The whole attachment path: open, read in blocks, 54-byte lines into the body. The file comes from the
// page cache after the first round.
// Arg 1: 1 to append into a body whose memory is reused from the previous round, 0 for a new body.
void BM_AttachFile(benchmark::State& state) {
    const bool reuse = state.range(1) != 0;
    const auto input = Bytes(static_cast<std::size_t>(state.range(0)));
    const std::string path =
        (std::filesystem::temp_directory_path() / ("postrix-bench-" + std::to_string(::getpid()))).string();
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(input.data()), static_cast<std::streamsize>(input.size()));
    postrix::OctetStreamAgent agent(1);
    std::string reused;
    for (auto _ : state) {
        std::string fresh;
        std::string& body = reuse ? reused : fresh;
        body.clear();
        if (!agent.AppendPart(path, "", 0, true, body)) state.SkipWithError("attachment could not be read");
        benchmark::DoNotOptimize(body.data());
    }
    std::filesystem::remove(path);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_AttachFile)->Args({64 << 20, 0})->Args({64 << 20, 1})->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
