#include "temp_dir.h"

#include <stdlib.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "file_io.h"

namespace fs = std::filesystem;

namespace corvane {

TempDir::TempDir(const std::string& prefix) {
    const char* tmpdir = std::getenv("TMPDIR");
    const bool from_env = tmpdir && *tmpdir;
    const fs::path parent = from_env ? tmpdir : "/tmp";
    std::string templ = (parent / (prefix + "-XXXXXX")).string();
    int err;
    {
        SignalsHeld held;
        if (mkdtemp(templ.data())) {
            path_ = templ;
            on_signal_.arm(templ, RemovedOnSignal::Kind::folder);
            return;
        }
        err = errno;
    }
    const std::string why = std::strerror(err);
    if (!from_env) throw std::runtime_error("cannot make a temporary folder in '" + parent.string() + "': " + why);
    throw std::runtime_error("cannot make a temporary folder in '" + parent.string() + "', the folder TMPDIR names: " +
                             why + "; set TMPDIR to a folder that exists and that you may write to");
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
