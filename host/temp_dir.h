// A private temporary folder under $TMPDIR (/tmp when it is unset or empty),
// removed with everything in it when the object goes, on an exception too, and
// on a signal once the program has called remove_temporaries_on_signals().
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>

#include "signal_cleanup.h"

namespace corvane {

class TempDir {
public:
    // Throws std::runtime_error naming the folder it was to be made in (and
    // TMPDIR, when that named it) when it cannot be made.
    explicit TempDir(const std::string& prefix = "corvane");
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& path() const { return path_; }
    // The path of `name` inside the folder.
    std::string file(const std::string& name) const;
    // Writes `name` inside the folder whole (write_file_atomically); returns its path.
    std::string write(const std::string& name, std::span<const uint8_t> bytes) const;

private:
    std::filesystem::path path_;
    RemovedOnSignal on_signal_;
};

}  // namespace corvane
