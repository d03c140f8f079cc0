// Boot cost of the product-sized kernel on the emulated 24Kc, counted in MIPS
// instructions (a block hook adds each executed block's length): a property of
// the loader's code, the same on every machine. Wall time is the emulator's.
#include <benchmark/benchmark.h>

#include "boot_images.h"
#include "payload.h"
#include "test_kernel.h"

namespace {

using namespace corvane::emu;

const LoaderImage& realistic_image() {
    static const LoaderImage image =
        boot_image(corvane::make_test_kernel("default", corvane::kRealisticKernelSize));
    return image;
}

void BootToKernelEntry(benchmark::State& state) {
    const LoaderImage& image = realistic_image();
    const double kernel_bytes = double(corvane::kRealisticKernelSize);
    RunResult r;
    for (auto _ : state) {
        MachineSetup setup;
        setup.watch = WriteWatch::snapshot;
        setup.count_instructions = true;
        BootMachine m(image, setup);
        r = m.run();
        if (r.end != End::kernel_entry) {
            state.SkipWithError(("the boot did not reach the kernel: " + to_string(r.end) + " " + r.error).c_str());
            return;
        }
    }
    state.counters["instructions"] = double(r.instructions);
    state.counters["instr_per_byte"] = double(r.instructions) / kernel_bytes;
    state.counters["kernel_bytes"] = kernel_bytes;
    state.counters["stream_bytes"] = double(image.symbol("image_end") - image.symbol("stream_start"));
    state.counters["code_bytes"] = double(image.symbol("code_end") - image.symbol("image_link_addr"));
}

}  // namespace

BENCHMARK(BootToKernelEntry)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK_MAIN();
