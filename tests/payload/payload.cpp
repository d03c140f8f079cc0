#include "payload.h"

#include <algorithm>
#include <filesystem>
#include <stdexcept>

#include "file_io.h"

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

    // The walk below takes ceil(size / kBlock) steps of kBlock bytes through the
    // libraries, wrapping round at their end, so only that much of them is read
    // (at least a byte: a folder with nothing to read is an error at any size).
    const size_t reach = (size + kBlock - 1) / kBlock * kBlock, wanted = std::max<size_t>(reach, 1);
    std::vector<uint8_t> libs;
    for (const auto& f : files) {
        if (libs.size() >= wanted) break;
        const std::vector<uint8_t> bytes = read_whole_file(f.string(), wanted - libs.size());
        libs.insert(libs.end(), bytes.begin(), bytes.end());
    }
    if (libs.empty()) throw std::runtime_error("no libraries under " + library_dir + " to build a payload from");

    Random rng{0xc0a7a9e5eedull};
    std::vector<uint8_t> out(reach);
    size_t pos = 0;  // walks the libraries, wrapping round
    for (size_t at = 0; at < reach; at += kBlock) {
        uint8_t* block = out.data() + at;
        if (rng.next() % 5 == 0) {
            for (size_t i = 0; i < kBlock; i += 8) {
                const uint64_t r = rng.next();
                for (int b = 0; b < 8; ++b) block[i + b] = uint8_t(r >> (8 * b));
            }
        } else {
            for (size_t i = 0; i < kBlock;) {
                const size_t from = (pos + i) % libs.size(), n = std::min(kBlock - i, libs.size() - from);
                std::copy_n(libs.begin() + long(from), n, block + i);
                i += n;
            }
        }
        pos = (pos + kBlock) % libs.size();
    }
    out.resize(size);
    return out;
}

}  // namespace corvane
