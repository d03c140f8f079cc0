#include "file_io.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <string_view>

#include "signal_cleanup.h"

namespace fs = std::filesystem;

namespace corvane {

namespace {

// The error number is passed by value, so it is taken before unwinding closes or unlinks anything
// and can change errno.
[[noreturn]] void fail(const char* what, const std::string& path, int err) {
    throw std::runtime_error(std::string(what) + " '" + path + "': " + std::strerror(err));
}

// A file descriptor closed on every way out.
class Fd {
public:
    explicit Fd(int fd) : fd_(fd) {}
    ~Fd() { reset(); }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }
    // Returns close's result so that the writer can check it; the -1 stored afterwards keeps the
    // destructor from closing the same number twice.
    int reset() {
        int rc = fd_ >= 0 ? close(fd_) : 0;
        fd_ = -1;
        return rc;
    }

private:
    int fd_;
};

// The temporary file, removed unless it was renamed into place: on every way
// out, and by the signal handler while it is armed.
class TempFile {
public:
    TempFile() = default;
    ~TempFile() {
        if (!path_.empty()) unlink(path_.c_str());
    }
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;
    void arm(const std::string& path) {
        path_ = path;
        on_signal_.arm(path, RemovedOnSignal::Kind::file);
    }
    void release() {
        on_signal_.disarm();
        path_.clear();
    }

private:
    std::string path_;
    RemovedOnSignal on_signal_;
};

// The file a path ends at after every symbolic link on the way, whether or not
// it exists. A link's relative target counts from the link's folder; the path
// is never normalised by hand, so ".." goes where the system takes it.
fs::path link_target(const std::string& path) {
    fs::path target(path);
    std::error_code ec;
    for (int links = 0; fs::is_symlink(fs::symlink_status(target, ec)); ++links) {
        if (links == 40) fail("cannot write", path, ELOOP);
        const fs::path next = fs::read_symlink(target, ec);
        if (ec) fail("cannot write", path, ec.value());
        target = next.is_absolute() ? next : target.parent_path() / next;
    }
    return target;
}

// ".NAME.XXXXXX" (the Xs for mkstemp), with NAME cut short where the whole
// would be longer than the folder's longest file name: any name the file
// system takes for the output works.
std::string temporary_name(const fs::path& dir, const std::string& name) {
    long name_max = pathconf(dir.c_str(), _PC_NAME_MAX);
    if (name_max <= 0) name_max = NAME_MAX;
    const size_t added = std::string_view("..XXXXXX").size();  // the dot before NAME, the rest after it
    return "." + name.substr(0, size_t(name_max) - added) + ".XXXXXX";
}

}  // namespace

std::vector<uint8_t> read_whole_file(const std::string& path, size_t limit) {
    Fd fd(open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0) fail("cannot read", path, errno);
    struct stat st;
    if (fstat(fd.get(), &st) != 0) fail("cannot read", path, errno);
    if (S_ISDIR(st.st_mode)) fail("cannot read", path, EISDIR);
    std::vector<uint8_t> bytes;
    // The size only saves reallocations; the loop below reads until end of file or the limit,
    // whatever fstat reported.
    if (S_ISREG(st.st_mode)) bytes.reserve(std::min(size_t(st.st_size), limit));
    uint8_t buf[1 << 16];
    while (bytes.size() < limit) {
        // With a limit of 100000, the first read asks for 65536 bytes and, if that is filled, the
        // next for 34464.
        ssize_t n = read(fd.get(), buf, std::min(sizeof buf, limit - bytes.size()));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) fail("cannot read", path, errno);
        if (n == 0) break;
        bytes.insert(bytes.end(), buf, buf + n);
    }
    return bytes;
}

void write_file_atomically(const std::string& path, std::span<const uint8_t> bytes) {
    // A symbolic link stays a link: the file it names is the one replaced, or
    // made when it does not exist yet. A device or pipe cannot be replaced by a
    // rename, so it is refused.
    const fs::path target = link_target(path);
    if (!target.has_filename()) fail("cannot write", path, EISDIR);
    struct stat st;
    if (stat(target.c_str(), &st) == 0) {
        if (S_ISDIR(st.st_mode)) fail("cannot write", path, EISDIR);
        if (!S_ISREG(st.st_mode)) throw std::runtime_error("cannot write '" + path + "': not a regular file");
    }
    const fs::path dir = target.parent_path().empty() ? fs::path(".") : target.parent_path();
    std::string temp = (dir / temporary_name(dir, target.filename().string())).string();

    TempFile guard;
    int made, err;
    {
        SignalsHeld held;
        made = mkstemp(temp.data());
        err = errno;
        if (made >= 0) guard.arm(temp);
    }
    Fd fd(made);
    if (fd.get() < 0) fail("cannot write", path, err);

    // mkstemp makes the file private; give it the mode a plain create would.
    const mode_t mask = umask(0);
    umask(mask);
    if (fchmod(fd.get(), 0666 & ~mask) != 0) fail("cannot write", path, errno);

    for (size_t done = 0; done < bytes.size();) {
        ssize_t n = write(fd.get(), bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) fail("cannot write", path, errno);
        done += size_t(n);
    }
    if (fsync(fd.get()) != 0 || fd.reset() != 0) fail("cannot write", path, errno);
    if (rename(temp.c_str(), target.c_str()) != 0) fail("cannot write", path, errno);
    guard.release();
}

}  // namespace corvane
