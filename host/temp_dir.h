// A private temporary folder under $TMPDIR (or the system's default), removed
// with everything in it when the object goes, on an exception too.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>

namespace corvane {

class TempDir {
public:
    // Throws std::runtime_error when the folder cannot be made.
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
};

}  // namespace corvane
