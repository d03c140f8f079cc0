#include "payload.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace fs = std::filesystem;

namespace corvane {

namespace {

constexpr size_t kBlock = 16 * 1024;

// splitmix64: small, fast, and the same everywhere.
struct Random {
    uint64_t s;
    uint64_t next() {
        uint64_t z = (s += 0x9e3779b97f4a7c15ull);
        z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
        z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
        return z ^ (z >> 31);
    }
};

}  // namespace

std::vector<uint8_t> make_payload(size_t size, const std::string& library_dir) {
    std::vector<fs::path> files;
    std::error_code ec;
    for (const auto& e : fs::recursive_directory_iterator(library_dir, ec))
        if (e.is_regular_file() && !e.is_symlink()) files.push_back(e.path());
    std::sort(files.begin(), files.end());

    std::vector<uint8_t> libs;
    for (const auto& f : files) {
        std::ifstream in(f, std::ios::binary);
        libs.insert(libs.end(), std::istreambuf_iterator<char>(in), {});
    }
    if (libs.empty()) throw std::runtime_error("no libraries under " + library_dir + " to build a payload from");

    Random rng{0xc0a7a9e5eedull};
    std::vector<uint8_t> out;
    out.reserve(size + kBlock);
    size_t pos = 0;  // walks the libraries, wrapping round
    while (out.size() < size) {
        if (rng.next() % 5 == 0) {
            for (size_t i = 0; i < kBlock; i += 8) {
                uint64_t r = rng.next();
                for (int b = 0; b < 8; ++b) out.push_back(uint8_t(r >> (8 * b)));
            }
        } else {
            for (size_t i = 0; i < kBlock; ++i) out.push_back(libs[(pos + i) % libs.size()]);
        }
        pos = (pos + kBlock) % libs.size();
    }
    out.resize(size);
    return out;
}

}  // namespace corvane
