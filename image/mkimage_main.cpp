// corvane-mkimage: builds a boot image from a kernel file, or from an LZMA-alone
// stream that another encoder made, and prints the image's memory map.
#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <new>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "boot_image.h"
#include "file_io.h"
#include "signal_cleanup.h"

using namespace corvane;

namespace {

// The defaults quoted in this text are typed by hand. The ones for compression really come from
// the initialisers in StreamOptions, so a change there needs the same change here.
constexpr const char* kUsage =
    "usage: corvane-mkimage [options] KERNEL -o OUTPUT\n"
    "       corvane-mkimage [options] --stream STREAM -o OUTPUT\n"
    "\n"
    "Compresses KERNEL (any file) into an LZMA-alone stream, links the loader with it\n"
    "for a board profile and writes the boot image OUTPUT, an ELF file.\n"
    "\n"
    "  -o, --output FILE   the boot image to write\n"
    "  --stream FILE       take FILE, an LZMA-alone stream, in place of a kernel; it is\n"
    "                      decoded first as the loader decodes it, and refused if it fails\n"
    "  --profile NAME      board profile (default: default; malta for QEMU)\n"
    "  --load-addr ADDR    load address in place of the profile's\n"
    "  --ram-size SIZE     the board's RAM: refuse an image whose workspace is beyond it\n"
    "  --lc N              literal-context bits, 0 to 8 (default 1)\n"
    "  --lp N              literal-position bits, 0 to 4 (default 2)\n"
    "  --pb N              position bits, 0 to 4 (default 2)\n"
    "  --dict-size SIZE    dictionary size (default 8MiB)\n"
    "  --preset N          liblzma preset level, 0 to 9 (default 6)\n"
    "  --end-marker        size field all ones and an end marker, in place of the exact size\n"
    "  -h, --help          this text\n"
    "\n"
    "Numbers are decimal or 0x-prefixed hex; a SIZE may end in KiB or MiB.\n";

// A command-line mistake: reported with a pointer to --help.
struct UsageError : std::invalid_argument {
    using std::invalid_argument::invalid_argument;
};

// Strips a suffix, picks the base from the prefix, checks the characters and only then converts.
// With `size` set, "8MiB" leaves "8" and a scale of 1048576, giving 8388608, and "0x10KiB" gives
// 16 * 1024 = 16384.
uint64_t parse_number(std::string_view option, const std::string& text, bool size) {
    uint64_t scale = 1;
    std::string digits = text;
    if (size) {
        // One suffix at most: what is left must be digits.
        for (auto [suffix, factor] : {std::pair{"KiB", 1u << 10}, std::pair{"MiB", 1u << 20}}) {
            std::string_view s(suffix);
            // The text must be longer than the suffix: a bare "KiB" keeps its letters and fails
            // the digit check below.
            if (digits.size() > s.size() && digits.ends_with(s)) {
                digits.resize(digits.size() - s.size());
                scale = factor;
                // Without this break "1MiBKiB" would lose both suffixes and pass as 1 MiB; with
                // it, "1MiB" is left over and refused.
                break;
            }
        }
    }
    const bool hex = digits.starts_with("0x") || digits.starts_with("0X");
    const std::string body = hex ? digits.substr(2) : digits;
    const std::string_view allowed = hex ? "0123456789abcdefABCDEF" : "0123456789";
    // Checked before the conversion because strtoull is more lenient: it skips leading spaces,
    // takes a sign ("-1" would become a huge number) and stops quietly at trailing text. A lone
    // "0x" leaves an empty body and is refused here too.
    if (body.empty() || body.find_first_not_of(allowed) != std::string::npos)
        throw UsageError(std::string(option) + " '" + text + "': not a number");
    // strtoull sets errno on overflow but does not clear it on success, so an old ERANGE would
    // look like a new one.
    errno = 0;
    // The base is passed explicitly, so "010" is ten and not octal eight.
    const unsigned long long v = std::strtoull(body.c_str(), nullptr, hex ? 16 : 10);
    // Dividing the limit keeps the test itself from wrapping. With MiB the largest number that
    // passes is 2^44 - 1.
    if (errno == ERANGE || v > UINT64_MAX / scale) throw UsageError(std::string(option) + " '" + text + "': too large");
    return v * scale;
}

// The limit applies after scaling: 4095MiB fits, while 4096MiB is 2^32 and is refused. Without
// `size` a suffix is not a number, as for --load-addr.
uint32_t parse_u32(std::string_view option, const std::string& text, bool size = false) {
    const uint64_t v = parse_number(option, text, size);
    if (v > UINT32_MAX) throw UsageError(std::string(option) + " '" + text + "': too large for 32 bits");
    return uint32_t(v);
}

// `input` is the path of a kernel or of a stream, as `input_is_stream` tells. When `help` is set
// the other fields may be unfilled or unchecked.
struct Args {
    std::string input, output;
    bool input_is_stream = false;
    ImageRequest request;
    StreamOptions stream;
    std::vector<std::string> compress_options;  // given, for the check against --stream
    bool help = false;
};

// One pass collects the options in whatever order they come; rules that concern several of them
// wait until after the loop. A repeated option overrides the earlier one, but a second kernel name
// is an error.
Args parse_args(int argc, char** argv) {
    Args a;
    std::optional<std::string> kernel, stream;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // Moves `i` on, so that the loop does not read the value as an option. The next word is
        // taken whatever it looks like: "-o --lc" names an output file "--lc".
        auto value = [&]() -> std::string {
            if (i + 1 >= argc) throw UsageError(arg + " needs a value");
            return argv[++i];
        };
        // Records that the option was given, not its value, so that even "--lc 1", which equals
        // the default, is refused together with --stream.
        auto compress_option = [&]() { a.compress_options.push_back(arg); };
        if (arg == "-h" || arg == "--help") a.help = true;
        else if (arg == "-o" || arg == "--output") a.output = value();
        else if (arg == "--stream") stream = value();
        else if (arg == "--profile") a.request.profile = value();
        else if (arg == "--load-addr") a.request.load_addr = parse_u32(arg, value());
        else if (arg == "--ram-size") a.request.ram_size = parse_number(arg, value(), true);
        else if (arg == "--lc") compress_option(), a.stream.lc = parse_u32(arg, value());
        else if (arg == "--lp") compress_option(), a.stream.lp = parse_u32(arg, value());
        else if (arg == "--pb") compress_option(), a.stream.pb = parse_u32(arg, value());
        else if (arg == "--dict-size") compress_option(), a.stream.dict_size = parse_u32(arg, value(), true);
        else if (arg == "--preset") compress_option(), a.stream.preset = parse_u32(arg, value());
        else if (arg == "--end-marker") compress_option(), a.stream.end_marker = true;
        else if (arg.starts_with("-")) throw UsageError("unknown option " + arg);
        else if (kernel) throw UsageError("more than one kernel: '" + *kernel + "' and '" + arg + "'");
        else kernel = arg;
    }
    // Help needs no kernel or output, so it returns before those checks. A mistake found inside
    // the loop has already thrown, even when --help came first.
    if (a.help) return a;
    if (kernel && stream) throw UsageError("give a kernel or --stream, not both");
    if (!kernel && !stream) throw UsageError("no kernel given");
    if (a.output.empty()) throw UsageError("no output file given (-o FILE)");
    if (stream && !a.compress_options.empty())
        throw UsageError(a.compress_options.front() + " applies to compressing a kernel, not to a given --stream");
    a.input_is_stream = bool(stream);
    a.input = stream ? *stream : *kernel;
    return a;
}

// What a kernel file plainly is when it is no raw kernel image, and what to
// give instead; nothing for anything else, which stays opaque bytes.
struct Lookalike {
    // Both point to string literals and are pasted into the warning that run() prints: "starts
    // like <what>, ...; <instead>".
    const char* what;
    const char* instead;
};

// A match leads only to a warning in run(); the image is still built from the bytes as given.
std::optional<Lookalike> not_a_raw_kernel(std::span<const uint8_t> kernel) {
    auto starts_with = [&](std::initializer_list<uint8_t> signature) {
        // The size is compared first, since std::equal would read past the end of a file shorter
        // than the signature.
        return kernel.size() >= signature.size() && std::equal(signature.begin(), signature.end(), kernel.begin());
    };
    if (starts_with({0x7f, 'E', 'L', 'F'}))
        return Lookalike{"an ELF file", "give the kernel's raw binary, as `objcopy -O binary` makes it"};
    if (starts_with({0x1f, 0x8b, 0x08})) return Lookalike{"gzip data", "give the kernel uncompressed (gzip -d)"};
    if (starts_with({0xfd, '7', 'z', 'X', 'Z', 0x00})) return Lookalike{"xz data", "give the kernel uncompressed (xz -d)"};
    // These two conditions are the ones read_stream_header throws on, so the call below cannot
    // throw for a short or unusual kernel.
    if (kernel.size() >= kStreamHeaderSize && kernel[0] < 225) {
        // An LZMA-alone header as encoders write it: a dictionary of 2^n or
        // 2^n + 2^(n-1) bytes, and a size that is all ones or below 4 GiB.
        const StreamHeader h = read_stream_header(kernel);
        // bit_floor keeps the highest set bit. 8 MiB equals its own floor, and 12 MiB is 8 + 4
        // with 4 being half of 8, so both match; 10 MiB leaves 2 and does not. The lower bound of
        // 4096 also rules out zero, which would equal its own floor.
        const uint32_t d = h.dict_size, top = std::bit_floor(d);
        if (d >= 4096 && (d == top || d - top == top / 2) && (!h.size_known() || h.size >> 32 == 0))
            return Lookalike{"an LZMA-alone stream", "give it with --stream, or give the kernel uncompressed"};
    }
    return std::nullopt;
}

// The kernel or stream file, read to one byte past the room for the kernel:
// neither can be larger and still boot (the stream travels in the loaded
// image, which must end below the link address), and neither is read whole
// before that is known.
std::vector<uint8_t> read_input(const Args& args, const MemoryMap& layout) {
    const uint64_t room = layout.kernel_room();
    // The one extra byte tells an input that just fits from one that is too large, without reading
    // the rest.
    std::vector<uint8_t> input = read_whole_file(args.input, size_t(room) + 1);
    const std::string name = "'" + args.input + "': ";
    if (input.size() <= room) return input;
    if (args.input_is_stream)
        throw LayoutError(name + "the stream is larger than the room for the kernel, and it travels in the loaded "
                                 "image, which must end below the link address: " + describe_kernel_room(layout));
    std::error_code ec;
    // The read was capped, so the true size has to come from the file system. A pipe or device has
    // none to give; it counts as 0 and gets the general message at the end.
    const uintmax_t size = std::filesystem::is_regular_file(args.input, ec) ? std::filesystem::file_size(args.input, ec) : 0;
    if (!ec && size > room) {
        try {
            // Called for its exception, whose message is repeated with the file's name in front.
            // Should it return, the throw below still refuses the kernel.
            check_kernel_room(size, layout);
        } catch (const LayoutError& e) {
            throw LayoutError(name + e.what());
        }
    }
    throw LayoutError(name + "the kernel is larger than the room for it: " + describe_kernel_room(layout));
}

// Goes from cheap checks to costly work: options, the clash of input and output, the layout, the
// input, the build, and the output last. Failures leave as exceptions, which main() turns into
// exit statuses.
int run(int argc, char** argv) {
    const Args args = parse_args(argc, argv);
    if (args.help) {
        std::fputs(kUsage, stdout);
        return 0;
    }
    // An invalid_argument from these two calls is about an option's value, so it becomes a
    // UsageError and exit status 2. The same type thrown further down is about a file and ends in
    // status 1.
    try {
        if (!args.input_is_stream) validate_stream_options(args.stream);
        check_image_request(args.request);
    } catch (const std::invalid_argument& e) {
        throw UsageError(e.what());
    }

    const char* what = args.input_is_stream ? "the stream" : "the kernel";
    std::error_code ec;
    // Compares the files themselves, so "k" and "./k" or a link to it are recognised. With the
    // error_code overload an output that does not exist yet gives false instead of an exception.
    if (std::filesystem::equivalent(args.input, args.output, ec))
        throw std::invalid_argument("the output '" + args.output + "' is " + what + " '" + args.input +
                                    "' itself: the image would replace it; name another output file");

    remove_temporaries_on_signals();
    // The layout comes before the input because its kernel room limits how much read_input reads.
    const MemoryMap layout = probe_memory_map(args.request);
    std::vector<uint8_t> input = read_input(args, layout);
    if (input.empty()) throw std::invalid_argument(std::string(what) + " '" + args.input + "' is empty: there is nothing to boot");
    BootImage image;
    if (args.input_is_stream) {
        // A refusal of the stream (its header, its data, the size it declares) names the file.
        try {
            // `input` is moved from here on; the handlers use `args.input`, which is the path.
            image = build_boot_image_from_stream(std::move(input), args.request);
        } catch (const std::invalid_argument& e) {
            throw std::invalid_argument("'" + args.input + "': " + e.what());
        } catch (const LayoutError& e) {
            throw LayoutError("'" + args.input + "': " + e.what());
        }
    } else {
        if (const auto looks = not_a_raw_kernel(input))
            std::fprintf(stderr, "corvane-mkimage: warning: '%s' starts like %s, not a raw kernel image, and the "
                                 "loader enters the kernel at its first byte; %s\n",
                         args.input.c_str(), looks->what, looks->instead);
        image = build_boot_image(input, args.stream, args.request);
    }
    // The file is written after the build has succeeded, so a refused input does not get as far as
    // the output.
    write_file_atomically(args.output, image.elf);
    std::printf("corvane-mkimage: wrote %s (%zu bytes)\n%s", args.output.c_str(), image.elf.size(),
                describe_memory_map(image.map).c_str());
    return 0;
}

}  // namespace

// Exit status 0 is success, 2 a command-line mistake and 1 anything else that failed. The order of
// the handlers matters: UsageError and bad_alloc are std::exceptions too, and the last handler
// would take them if it came first.
int main(int argc, char** argv) {
    try {
        return run(argc, argv);
    } catch (const UsageError& e) {
        std::fprintf(stderr, "corvane-mkimage: %s\n(corvane-mkimage --help lists the options)\n", e.what());
        return 2;
    } catch (const std::bad_alloc&) {
        std::fprintf(stderr, "corvane-mkimage: memory ran out: the builder holds the kernel, its stream and the "
                             "image in memory at once\n");
        return 1;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "corvane-mkimage: %s\n", e.what());
        return 1;
    }
}
