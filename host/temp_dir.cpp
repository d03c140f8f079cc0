/*
 * Makes a uniquely named folder on construction, hands out paths inside it, and deletes the tree
 * on destruction.
 */
#include "temp_dir.h"

#include <stdlib.h>

#include <stdexcept>

#include "file_io.h"

namespace fs = std::filesystem;

namespace corvane {

TempDir::TempDir(const std::string& prefix) {
    std::string templ = (fs::temp_directory_path() / (prefix + "-XXXXXX")).string();
    // mkdtemp replaces the X's in place, so templ is the real path afterwards.
    if (!mkdtemp(templ.data())) throw std::runtime_error("cannot make a temporary folder like " + templ);
    path_ = templ;
}

TempDir::~TempDir() {
    // The error_code overload reports a failed removal without throwing, which a destructor must
    // not do.
    std::error_code ec;
    fs::remove_all(path_, ec);
}

std::string TempDir::file(const std::string& name) const { return (path_ / name).string(); }

std::string TempDir::write(const std::string& name, std::span<const uint8_t> bytes) const {
    std::string p = file(name);
    write_file_atomically(p, bytes);
    return p;
}

}  // namespace corvane
