// The memory map of a linked loader, checked from the outside: symbols as the
// cross toolchain's nm reports them, bytes as the raw image holds them.
#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <sstream>

#include "build_paths.h"
#include "loader_link.h"
#include "run_tool.h"
#include "temp_dir.h"

using namespace corvane;

namespace {

std::vector<uint8_t> pattern_stream(size_t n) {
    std::vector<uint8_t> s(n);
    for (size_t i = 0; i < n; ++i) s[i] = uint8_t(0xa5 ^ (i * 7));
    return s;
}

// Symbols of a linked loader as `nm` sees them.
std::map<std::string, uint32_t> nm_symbols(const LinkedLoader& linked) {
    TempDir dir("corvane-layout");
    ToolResult r = run_tool({CORVANE_CROSS_NM, dir.write("loader.elf", linked.elf)});
    EXPECT_EQ(r.status, 0) << r.output;
    std::map<std::string, uint32_t> syms;
    std::istringstream lines(r.output);
    std::string value, type, name;
    while (lines >> value >> type >> name) syms[name] = uint32_t(std::stoul(value, nullptr, 16));
    return syms;
}

struct Linked {
    LinkedLoader loader;
    std::map<std::string, uint32_t> nm;
    uint32_t at(const char* name) const {
        auto it = nm.find(name);
        EXPECT_NE(it, nm.end()) << name;
        return it == nm.end() ? 0 : it->second;
    }
};

Linked link(const std::vector<uint8_t>& stream, const std::string& profile = "default") {
    LinkRequest req;
    req.profile = profile;
    req.stream = stream;
    Linked l{link_loader(LoaderFiles::from_build(), req), {}};
    l.nm = nm_symbols(l.loader);
    return l;
}

}  // namespace

TEST(Layout, StreamFollowsTheMessagesOnAWordAndEndsTheImage) {
    for (size_t n : {13, 14, 15, 16, 1000}) {
        SCOPED_TRACE(n);
        auto stream = pattern_stream(n);
        Linked l = link(stream);
        const auto& raw = l.loader.raw;
        const uint32_t base = l.at("image_link_addr");
        ASSERT_GE(raw.size(), n);

        // The raw image ends with the stream's last byte, and the stream is its last piece.
        const size_t stream_off = raw.size() - n;
        EXPECT_TRUE(std::equal(stream.begin(), stream.end(), raw.begin() + long(stream_off)));
        EXPECT_EQ(l.at("stream_start"), base + stream_off);
        EXPECT_EQ(l.at("image_end"), base + raw.size());

        // stream_start: the first multiple of 4 at or after the end of the messages,
        // with zero bytes in between.
        const uint32_t messages_end = l.at("messages_end");
        EXPECT_EQ(l.at("stream_start") % 4, 0u);
        EXPECT_LE(messages_end, l.at("stream_start"));
        EXPECT_LT(l.at("stream_start") - messages_end, 4u);
        for (uint32_t a = messages_end; a < l.at("stream_start"); ++a) EXPECT_EQ(raw[a - base], 0) << std::hex << a;
        if (messages_end > l.at("code_end")) {
            EXPECT_EQ(raw[messages_end - 1 - base], 0) << "the last message ends in a zero byte";
        }

        EXPECT_EQ(l.at("startup"), base) << "startup is the first byte";
    }
}

TEST(Layout, RegionsAboveTheImageFollowFromImageEnd) {
    struct Case { uint32_t rest; uint32_t tail; };
    for (Case c : {Case{0, 0}, Case{1, 31}, Case{31, 1}, Case{5, 27}}) {
        SCOPED_TRACE(c.rest);
        Linked l = link(pattern_stream(stream_length_for_end(c.rest)));
        const uint32_t image_end = l.at("image_end");
        ASSERT_EQ(image_end % 32, c.rest);
        const uint32_t globals_start = l.at("globals_start");
        EXPECT_EQ(globals_start - image_end, c.tail);
        EXPECT_EQ(globals_start % 32, 0u);
        EXPECT_EQ(l.at("globals_end"), globals_start + 32);
        EXPECT_EQ(l.at("stack_top"), globals_start + 32 + 8192);
        EXPECT_EQ(l.at("lzma_probs"), l.at("stack_top"));
        EXPECT_EQ(l.at("lzma_align_probs"), l.at("stack_top") + 802 * 4);
        EXPECT_EQ(l.at("lzma_match_len_probs"), l.at("stack_top") + 818 * 4);
        EXPECT_EQ(l.at("lzma_rep_len_probs"), l.at("stack_top") + 1332 * 4);

        // The eight global words, in the order of the block.
        const char* words[] = {"image_remaining", "image_cursor", "lc", "lp",
                               "pb", "lzma_probs_word", "kernel_size", "kernel_load_addr"};
        for (uint32_t i = 0; i < 8; ++i) EXPECT_EQ(l.at(words[i]), globals_start + 4 * i) << words[i];

        // The raw image holds no block, stack or workspace.
        EXPECT_EQ(l.at("image_link_addr") + l.loader.raw.size(), image_end);
    }
}

TEST(Layout, ProfilesDifferOnlyInTheirSettings) {
    struct Profile { const char* name; uint32_t thr, lsr; };
    auto stream = pattern_stream(100);
    Linked product = link(stream, "default");
    Linked malta = link(stream, "malta");
    for (auto [l, p] : {std::pair{&product, Profile{"default", 0xb8020000, 0xb8020014}},
                        std::pair{&malta, Profile{"malta", 0xbf000900, 0xbf000928}}}) {
        SCOPED_TRACE(p.name);
        EXPECT_EQ(l->at("image_load_addr"), 0x80060000u);
        EXPECT_EQ(l->at("image_link_addr"), 0x81800000u);
        EXPECT_EQ(l->at("uart_thr"), p.thr);
        EXPECT_EQ(l->at("uart_lsr"), p.lsr);
    }
    // Same pieces, same sizes: the map above the UART is the same.
    for (const char* s : {"stream_start", "image_end", "globals_start", "stack_top"})
        EXPECT_EQ(product.at(s), malta.at(s)) << s;
    EXPECT_EQ(product.loader.raw.size(), malta.loader.raw.size());
}

TEST(Layout, LoadAddressCanBeMovedAtLinkTime) {
    LinkRequest req;
    req.stream = pattern_stream(64);
    req.load_addr = 0x80100000;
    LinkedLoader l = link_loader(LoaderFiles::from_build(), req);
    EXPECT_EQ(l.symbol("image_load_addr"), 0x80100000u);
    EXPECT_EQ(l.symbol("image_link_addr"), 0x81800000u);
}

TEST(Layout, UnknownProfileIsRefused) {
    LinkRequest req;
    req.stream = pattern_stream(64);
    for (const char* name : {"nosuchboard", "../default", ""}) {
        req.profile = name;
        EXPECT_THROW(link_loader(LoaderFiles::from_build(), req), std::runtime_error) << name;
    }
}

TEST(Layout, TheOnlyDataInTheImageAreTheMessages) {
    // Between the code and the stream lie NUL-terminated texts (and the zero
    // bytes that align them), nothing else: no lookup table, no variable.
    Linked l = link(pattern_stream(64));
    const uint32_t base = l.at("image_link_addr");
    const auto& raw = l.loader.raw;
    std::string text;
    int messages = 0;
    for (uint32_t a = l.at("code_end"); a < l.at("messages_end"); ++a) {
        const uint8_t byte = raw[a - base];
        if (byte == 0) {
            messages += !text.empty();
            text.clear();
            continue;
        }
        EXPECT_TRUE((byte >= 0x20 && byte < 0x7f) || byte == '\n') << std::hex << "byte 0x" << int(byte) << " at " << a;
        text += char(byte);
    }
    EXPECT_TRUE(text.empty()) << "the last text ends in a zero byte";
    EXPECT_GE(messages, 10) << "the banner, the notice, the boot's messages and the fatal text";
}
