// Decodes the same realistic stream (the kernel-like payload, lc 1, lp 2,
// pb 2, an 8 MiB dictionary, the exact size and no end marker, as the image
// builder makes it) with this decoder and with liblzma, then prints the ratio
// of their times per run.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "lzma_decoder.h"
#include "lzma_oracle.h"
#include "payload.h"

namespace {

using corvane::StreamOptions;

StreamOptions product_options() { return {.lc = 1, .lp = 2, .pb = 2, .dict_size = 8u << 20}; }

struct Fixture {
    std::vector<uint8_t> data;
    std::vector<uint8_t> coded;  // the range-coded data behind the header
};

const Fixture& fixture() {
    static const Fixture f = [] {
        Fixture fx;
        fx.data = corvane::make_payload();
        const std::vector<uint8_t> stream = corvane::compress_kernel(fx.data, product_options());
        fx.coded.assign(stream.begin() + 13, stream.end());
        std::printf("payload %zu bytes, stream %zu bytes (%.2f:1)\n", fx.data.size(), stream.size(),
                    double(fx.data.size()) / double(stream.size()));
        return fx;
    }();
    return f;
}

void BM_corvane_decode(benchmark::State& state) {
    const Fixture& f = fixture();
    const StreamOptions o = product_options();
    std::vector<uint8_t> out(f.data.size());
    std::vector<uint32_t> probs(lzma_probs_count(o.lc, o.lp));
    for (auto _ : state) {
        const bool ok = lzma_decode_core(f.coded.data(), static_cast<uint32_t>(f.coded.size()), out.data(),
                                         static_cast<uint32_t>(out.size()), static_cast<uint32_t>(out.size()),
                                         probs.data(), o.lc, o.lp, o.pb) == static_cast<int32_t>(out.size());
        if (!ok) state.SkipWithError("data error");
        benchmark::DoNotOptimize(out.data());
    }
    if (out != f.data) state.SkipWithError("wrong output");
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * f.data.size()));
}

void BM_liblzma_decode(benchmark::State& state) {
    const Fixture& f = fixture();
    std::vector<uint8_t> out(f.data.size());
    for (auto _ : state) {
        if (!corvane::test::liblzma_decode(f.coded.data(), f.coded.size(), product_options(), out))
            state.SkipWithError("data error");
        benchmark::DoNotOptimize(out.data());
    }
    if (out != f.data) state.SkipWithError("wrong output");
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * f.data.size()));
}

BENCHMARK(BM_corvane_decode)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_liblzma_decode)->Unit(benchmark::kMillisecond)->MinTime(1.0);

// Keeps each benchmark's best time per iteration (over --benchmark_repetitions),
// for the ratio: the best time is the one least disturbed by other load.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) {
            if (run.run_type != Run::RT_Iteration || run.iterations == 0) continue;
            const double ns = run.real_accumulated_time * 1e9 / double(run.iterations);
            auto [it, fresh] = ns_.emplace(run.run_name.function_name, ns);
            if (!fresh && ns < it->second) it->second = ns;
        }
        ConsoleReporter::ReportRuns(runs);
    }
    void print_ratio() const {
        const auto ours = ns_.find("BM_corvane_decode"), theirs = ns_.find("BM_liblzma_decode");
        if (ours == ns_.end() || theirs == ns_.end()) return;
        std::printf("corvane %.0f ns, liblzma %.0f ns, ratio %.3f (target <= 0.8)\n", ours->second,
                    theirs->second, ours->second / theirs->second);
    }

private:
    std::map<std::string, double> ns_;
};

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    fixture();  // the payload and its compression, outside any timing
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.print_ratio();
    benchmark::Shutdown();
    return 0;
}
