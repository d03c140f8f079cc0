// Whole boot images, built in-process with the loader object of this build:
// the pieces in their places, the limits of the layout, bad requests.
#include <gtest/gtest.h>

#include "boot_image.h"
#include "elf_reader.h"
#include "test_support.h"

using namespace corvane;
using namespace corvane::test;

namespace {

ImageRequest request(std::optional<uint32_t> load = std::nullopt, std::optional<uint64_t> ram = std::nullopt,
                     std::string profile = "default") {
    ImageRequest r;
    r.profile = std::move(profile);
    r.load_addr = load;
    r.ram_size = ram;
    return r;
}

// The room for the kernel in the default profile, from its link.
uint32_t room() {
    // The static runs the assembly once, at the first call. The room is link address minus load
    // address, 0x81800000 - 0x80060000 = 24772608 bytes. Some expected messages below spell out
    // 24772609, so a change of either address must reach them too.
    static const uint32_t r = uint32_t(assemble_boot_image(stream_with(100), request()).map.kernel_room());
    return r;
}

// Turns the outcome of a build into text: "accepted" when nothing is thrown, the message itself
// for a LayoutError, and a prefixed message for another standard exception. A failed comparison
// with "accepted" therefore prints the reason for the refusal.
template <class Fn>
std::string refusal(Fn&& build) {
    try {
        build();
    } catch (const LayoutError& e) {
        return e.what();
    } catch (const std::exception& e) {
        return std::string("wrong kind of error: ") + e.what();
    }
    return "accepted";
}

}  // namespace

TEST(BootImage, KernelTravelsCompressedAtTheEndOfTheLinkedImage) {
    const auto& kernel = sample_kernel();
    for (const char* profile : {"default", "malta"}) {
        SCOPED_TRACE(profile);
        const BootImage img = build_boot_image(kernel, {}, request(std::nullopt, std::nullopt, profile));
        const MemoryMap& m = img.map;

        // Must be an ASSERT: the next check walks back through raw for as many bytes as the stream
        // has, and would leave the buffer if raw were shorter.
        ASSERT_GE(img.raw.size(), img.stream.size());
        EXPECT_TRUE(std::equal(img.stream.rbegin(), img.stream.rend(), img.raw.rbegin())) << "the stream ends the image";
        EXPECT_EQ(m.stream_start, m.link_addr + img.raw.size() - img.stream.size());
        EXPECT_EQ(m.image_end, m.link_addr + img.raw.size());
        // The properties byte is (pb * 5 + lp) * 9 + lc. 0x6d is 109 = (2 * 5 + 2) * 9 + 1, so the
        // default options give lc 1, lp 2, pb 2.
        EXPECT_EQ(img.stream[0], 0x6d);
        EXPECT_EQ(alone_decode(img.stream), kernel);
        EXPECT_EQ(m.kernel_size, kernel.size());
        // The decoder's probabilities fill the workspace: 1846 + (768 << (lc + lp)) words of 4
        // bytes. With lc + lp = 3 that is 7990 words, or 31960 bytes.
        EXPECT_EQ(m.workspace_size(), 31960u);

        ElfReader elf(img.elf);
        ASSERT_EQ(elf.segments().size(), 1u);
        const ElfSegment& seg = elf.segments()[0];
        auto loaded = elf.contents(seg);
        // The form with both end iterators also compares the lengths, so a segment with extra
        // bytes after the image fails here.
        EXPECT_TRUE(std::equal(loaded.begin(), loaded.end(), img.raw.begin(), img.raw.end()));
        EXPECT_EQ(elf.symbol("_binary_loader_bin_end") - elf.symbol("_binary_loader_bin_start"), img.raw.size());
        // The value of this symbol is the size itself, not an address where the size is stored.
        EXPECT_EQ(elf.symbol("_binary_loader_bin_size"), img.raw.size());
        for (uint32_t v : {elf.entry(), seg.vaddr, seg.paddr, elf.symbol("startup"), elf.symbol("_binary_loader_bin_start")})
            EXPECT_EQ(v, 0x80060000u);
    }
}

TEST(BootImage, LoadAddressMovesTheFileAndTheKernelRoom) {
    const BootImage img = build_boot_image(sample_kernel(), {}, request(0x80100000));
    ElfReader elf(img.elf);
    EXPECT_EQ(elf.entry(), 0x80100000u);
    EXPECT_EQ(elf.segments().at(0).vaddr, 0x80100000u);
    EXPECT_EQ(elf.symbol("startup"), 0x80100000u);
    EXPECT_EQ(img.map.load_addr, 0x80100000u);
    // The link address stays at 0x81800000 when the load address moves, so a higher load address
    // shrinks the room, here to 0x1700000 bytes.
    EXPECT_EQ(img.map.kernel_room(), 0x81800000u - 0x80100000u);
}

TEST(BootImage, SameInputsGiveTheSameFile) {
    EXPECT_EQ(build_boot_image(sample_kernel(), {}, request()).elf, build_boot_image(sample_kernel(), {}, request()).elf);
    EXPECT_EQ(build_boot_image_from_stream(stream_with(1000), request()).elf,
              build_boot_image_from_stream(stream_with(1000), request()).elf);
}

TEST(BootImage, GivenStreamIsDecodedAsTheLoaderDecodesIt) {
    // The decoded size, which an end marker may make less than the declared
    // one, is the map's kernel size.
    for (uint64_t declared : {kUnknownSize, uint64_t(5000)}) {
        const BootImage img = build_boot_image_from_stream(stream_declaring(declared), request());
        EXPECT_EQ(img.map.kernel_size, 7u);
        EXPECT_EQ(img.map.size_from, MemoryMap::SizeFrom::decoded);
        // The leading space keeps a size such as 17 from matching.
        EXPECT_NE(describe_memory_map(img.map).find(" 7 bytes as the loader decodes the stream"), std::string::npos)
            << describe_memory_map(img.map);
    }
    std::vector<uint8_t> kernel(3000);
    for (size_t i = 0; i < kernel.size(); ++i) kernel[i] = uint8_t(i * i >> 3);

    // What the loader would stop with "data error!" is refused; the unchecked
    // path still carries it, for the loader's own tests.
    auto flipped = compress_kernel(kernel, {});
    // One bit near the end changes, so the 13-byte header stays intact and the fault lies in the
    // coded data alone.
    flipped[flipped.size() - 3] ^= 0x10;
    auto cut = compress_kernel(kernel, {});
    // The header survives the cut and still declares 3000 bytes, which the remaining half cannot
    // supply.
    cut.resize(cut.size() / 2);
    auto marker_first = compress_kernel({}, {.end_marker = true});
    struct Case { const char* name; std::vector<uint8_t> stream; const char* message; };
    const Case cases[] = {
        {"damaged near its end", flipped, "do not decode as the loader decodes them"},
        {"cut in half", cut, "do not decode as the loader decodes them"},
        {"all ones, no end marker within the room", stream_with(kUnknownSize), "do not decode"},
        {"too few bytes for its size", stream_with(100000, 0x6d, 64), "do not decode"},
        {"an end marker first", marker_first, "decodes to nothing (an end marker comes first)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        try {
            build_boot_image_from_stream(c.stream, request());
            // ADD_FAILURE records the failure without throwing or returning, so the unchecked path
            // below is still tested for this case.
            ADD_FAILURE() << "accepted";
        } catch (const std::invalid_argument& e) {
            EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
            EXPECT_NE(std::string(e.what()).find("the boot would stop with \"data error!\""), std::string::npos);
        }
        // The same stream that was just refused must pass through assembly byte for byte and still
        // end the image.
        const BootImage img = assemble_boot_image(c.stream, request());
        EXPECT_EQ(img.stream, c.stream);
        EXPECT_TRUE(std::equal(c.stream.rbegin(), c.stream.rend(), img.raw.rbegin()));
    }
}

TEST(BootImage, KernelMustFitBelowTheLinkAddress) {
    // A null refusal means that the build must succeed; otherwise it is a part of the expected
    // message.
    struct Case { uint64_t size_field; std::optional<uint32_t> load; const char* refusal; };
    // The sizes come in pairs around the limit: room() passes and room() + 1 fails, and likewise
    // 0x1700000 and 0x1700001 for a load address of 0x80100000. At or above the link address there
    // is no room at all, so those cases are refused for the address even when the size is small or
    // unknown.
    const Case cases[] = {
        {room(), std::nullopt, nullptr},
        {room() + 1, std::nullopt, "the stream declares a kernel of 24772609 bytes, 1 more than the room"},
        {0, std::nullopt, "the stream declares a kernel of 0 bytes: there is nothing to boot"},
        // The loader reads the low half of the size alone: 5 here.
        {(uint64_t(1) << 32) + 5, std::nullopt, "more than the room"},
        {0x1700000, 0x80100000, nullptr},
        {0x1700001, 0x80100000, "1 more than the room"},
        {100, 0x81800000, "not below the link address"},
        {kUnknownSize, 0x81800000, "not below the link address"},
        {100, 0x81900000, "not below the link address"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.size_field);
        // stream_declaring puts the size in the header while the data decodes to few bytes, so the
        // limits on the declared size are tested without building a kernel of 24 MB.
        const std::string got = refusal([&] { build_boot_image_from_stream(stream_declaring(c.size_field), request(c.load)); });
        if (c.refusal) EXPECT_NE(got.find(c.refusal), std::string::npos) << got;
        else EXPECT_EQ(got, "accepted");
    }

    // A kernel file too large is refused before it is compressed.
    const std::vector<uint8_t> big(room() + 1, 0);
    EXPECT_NE(refusal([&] { build_boot_image(big, {}, request()); }).find("24772609 bytes"), std::string::npos);
}

TEST(BootImage, LoadedCopyMustLieApartFromTheLinkRange) {
    const auto stream = stream_with(100, 0x6d, 1 << 20);
    const uint32_t copy = build_boot_image_from_stream(stream, request()).map.copy_size();
    // The copy reads up to the link address at most; load addresses go in steps
    // of the boot image file's segment alignment.
    const uint32_t highest = (0x81800000 - copy) & ~0xfffu;
    // Rounding down to 0x1000 gives the last usable step. For a copy of 0x101234 bytes, 0x81800000
    // - 0x101234 is 0x816fedcc, which becomes 0x816fe000. This address must pass and the next step
    // must fail.
    EXPECT_EQ(refusal([&] { build_boot_image_from_stream(stream, request(highest)); }), "accepted");
    const std::string got = refusal([&] { build_boot_image_from_stream(stream, request(highest + 0x1000)); });
    EXPECT_NE(got.find("overlaps its link range"), std::string::npos) << got;
    char highest_text[16];
    std::snprintf(highest_text, sizeof highest_text, "0x%08x", highest);
    EXPECT_NE(got.find(highest_text), std::string::npos) << "names the highest load address that works: " << got;

    // A copy longer than all of KSEG0 below the link address: no load address works.
    const auto big = stream_with(100, 0x6d, 0x17ff000);
    // 0x80000000 is the lowest address in KSEG0 and leaves 0x1800000 bytes below the link address.
    // The stream alone takes 0x17ff000 of them, so only 0x1000 remain for the rest of the copy.
    const std::string none = refusal([&] { build_boot_image_from_stream(big, request(0x80000000)); });
    EXPECT_NE(none.find("overlaps its link range"), std::string::npos) << none;
    EXPECT_NE(none.find("; no load address in KSEG0 fits the "), std::string::npos) << none;
    // With no working address to name, the message must not suggest an upper bound.
    EXPECT_EQ(none.find("must be at most"), std::string::npos) << none;
}

TEST(BootImage, WorkspaceMustFitTheBoardsRam) {
    // 224 is the largest valid properties byte, (4 * 5 + 4) * 9 + 8, for lc 8, lp 4, pb 4. Then lc
    // + lp = 12 and the workspace is 3147574 words, or 12590296 bytes.
    for (uint8_t properties : {uint8_t(0x6d), uint8_t(224)}) {
        SCOPED_TRACE(int(properties));
        const auto stream = stream_with(100, properties);
        const MemoryMap m = build_boot_image_from_stream(stream, request()).map;
        EXPECT_EQ(m.workspace_size(), properties == 224 ? 12'590'296u : 31'960u);
        // RAM starts at 0x80000000 in KSEG0, so the offset of the workspace's end is the smallest
        // RAM size that holds it. That size must pass, and one byte less must be refused as
        // exactly 1 byte short.
        const uint64_t needed = m.workspace_end() - 0x80000000;
        EXPECT_EQ(refusal([&] { build_boot_image_from_stream(stream, request(std::nullopt, needed)); }), "accepted");
        const std::string got = refusal([&] { build_boot_image_from_stream(stream, request(std::nullopt, needed - 1)); });
        EXPECT_NE(got.find("1 bytes beyond the board's"), std::string::npos) << got;
    }
}

TEST(BootImage, AssembledWithoutLimitsForRunTimeTests) {
    // An image the builder refuses, made on purpose for the loader's own bounds.
    const BootImage img = assemble_boot_image(stream_with(room() + 1), request());
    EXPECT_EQ(img.map.kernel_size, room() + 1);
    // Assembly only fills in the map; the limits are a separate step, which must still refuse this
    // map when called on it.
    EXPECT_THROW(check_layout_limits(img.map), LayoutError);
    EXPECT_NE(describe_memory_map(img.map).find("1 over"), std::string::npos) << describe_memory_map(img.map);
    EXPECT_EQ(ElfReader(img.elf).entry(), 0x80060000u);
}

TEST(BootImage, BadRequestsAreRefused) {
    struct Case { ImageRequest request; const char* message; };
    // The bad addresses each break one part of the rule: two are in KSEG0 but not multiples of
    // 0x1000, while 0x7fff0000 and 0xa0060000 are aligned but lie below and above KSEG0. The name
    // "../default" must be refused as unknown, not followed as a path to a real profile.
    const Case cases[] = {
        {request(std::nullopt, std::nullopt, "nosuch"), "unknown board profile 'nosuch': the profiles are default, malta"},
        {request(std::nullopt, std::nullopt, "../default"), "unknown board profile"},
        {request(0x80060002), "multiple of 0x1000 in KSEG0"},
        {request(0x80060004), "multiple of 0x1000 in KSEG0"},  // a word, but not the segment's alignment
        {request(0x7fff0000), "multiple of 0x1000 in KSEG0"},
        {request(0xa0060000), "multiple of 0x1000 in KSEG0"},
        {request(std::nullopt, 0), "RAM size of 0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        // Both entry points must refuse a bad request with the same message, whether they get a
        // kernel or a finished stream.
        for (bool from_stream : {false, true}) {
            try {
                if (from_stream) build_boot_image_from_stream(stream_with(100), c.request);
                else build_boot_image(sample_kernel(), {}, c.request);
                ADD_FAILURE() << "accepted";
            } catch (const std::invalid_argument& e) {
                EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
            }
        }
    }
    EXPECT_THROW(build_boot_image({}, {}, request()), std::invalid_argument) << "empty kernel";
    // 225 is one above the largest valid properties byte, as it would need pb = 5. Likewise lc = 9
    // in the next check is one above its maximum of 8.
    EXPECT_THROW(build_boot_image_from_stream(stream_with(100, 225), request()), std::invalid_argument);
    EXPECT_THROW(build_boot_image(sample_kernel(), {.lc = 9}, request()), std::invalid_argument);
}

TEST(BootImage, SummaryShowsTheMapsAddressesAndRoomLeft) {
    // The RAM size is given so that the RAM left over can be computed below. The load address
    // keeps its default, which lets room() stand for this image's room as well.
    const BootImage img = build_boot_image(sample_kernel(), {}, request(std::nullopt, 32u << 20));
    const MemoryMap& m = img.map;
    const std::string s = describe_memory_map(m);
    char buf[32];
    // The addresses are widened to 64 bits because a braced list in a range-for needs one common
    // element type.
    for (uint64_t addr : {uint64_t(m.load_addr), m.load_addr + uint64_t(sample_kernel().size()), uint64_t(m.link_addr),
                          uint64_t(m.stream_start), uint64_t(m.image_end), uint64_t(m.globals_start),
                          uint64_t(m.globals_end), uint64_t(m.stack_top), m.workspace_end(), m.copy_end()}) {
        std::snprintf(buf, sizeof buf, "0x%08llx", static_cast<unsigned long long>(addr));
        EXPECT_NE(s.find(buf), std::string::npos) << buf << " missing from\n" << s;
    }
    const std::string kernel_left = std::to_string(room() - sample_kernel().size()) + " left";
    EXPECT_NE(s.find(kernel_left), std::string::npos) << s;
    // The workspace's end is an address and the RAM size a length, so the RAM base of 0x80000000
    // is taken off before the two are compared.
    const std::string ram_left = std::to_string((32u << 20) - (m.workspace_end() - 0x80000000)) + " left";
    EXPECT_NE(s.find(ram_left), std::string::npos) << s;
}
