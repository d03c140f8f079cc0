// The LZMA-alone stream: the header the options ask for, data that liblzma
// decodes back to the kernel, and the checks on options and on given streams.
#include <gtest/gtest.h>

#include "stream.h"
#include "test_support.h"

using namespace corvane;
using namespace corvane::test;

namespace {

// The lowest n bytes of v, least significant first: le_bytes(0x800000, 4) gives 00 00 80 00. n may
// be at most 8, since a shift by 64 bits or more is undefined.
std::vector<uint8_t> le_bytes(uint64_t v, int n) {
    std::vector<uint8_t> b;
    for (int i = 0; i < n; ++i) b.push_back(uint8_t(v >> (8 * i)));
    return b;
}

}  // namespace

TEST(Stream, HeaderCarriesTheRequestedPropertiesDictionaryAndSize) {
    struct Case { StreamOptions options; uint8_t properties; uint32_t dict; };
    // The properties byte is (pb * 5 + lp) * 9 + lc. For lc 1, lp 2, pb 2 that is (10 + 2) * 9 + 1
    // = 109 = 0x6d; for lc 0, lp 4, pb 4 it is 24 * 9 = 216 = 0xd8. The dictionary of 12345 is no
    // power of two and must still be written unrounded.
    const Case cases[] = {
        {{}, 0x6d, 0x800000},  // the product's: lc 1, lp 2, pb 2, 8 MiB
        {{.lc = 3, .lp = 0, .pb = 2, .dict_size = 1 << 20}, 0x5d, 0x100000},
        {{.lc = 0, .lp = 0, .pb = 0, .dict_size = 4096, .preset = 0}, 0x00, 0x1000},
        {{.lc = 0, .lp = 4, .pb = 4, .dict_size = 65536}, 0xd8, 0x10000},
        {{.lc = 4, .lp = 0, .pb = 1, .dict_size = 12345, .preset = 9}, 0x31, 12345},
    };
    const auto& kernel = sample_kernel();
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.properties));
        const auto stream = compress_kernel(kernel, c.options);
        ASSERT_GT(stream.size(), 13u);
        std::vector<uint8_t> header = {c.properties};
        for (uint8_t b : le_bytes(c.dict, 4)) header.push_back(b);
        for (uint8_t b : le_bytes(kernel.size(), 8)) header.push_back(b);
        EXPECT_EQ(std::vector<uint8_t>(stream.begin(), stream.begin() + 13), header);

        // The exact size and no end marker: a decoder that refuses one takes
        // the data whole.
        EXPECT_EQ(decode_exact_without_end_marker(stream, kernel.size()), kernel);
        // This decoder takes properties, dictionary and size from the header alone, where the one
        // above is told the size by the test.
        EXPECT_EQ(alone_decode(stream), kernel);
    }
}

TEST(Stream, EndMarkerOptionWritesTheAllOnesSizeAndAMarker) {
    StreamOptions o;
    o.end_marker = true;
    // One byte is the smallest kernel tried, so here the marker follows almost at once.
    for (size_t n : {size_t(1), sample_kernel().size()}) {
        const std::vector<uint8_t> kernel(sample_kernel().begin(), sample_kernel().begin() + long(n));
        const auto stream = compress_kernel(kernel, o);
        // The size field takes bytes 5 to 12, after one properties byte and four dictionary bytes.
        EXPECT_EQ(std::vector<uint8_t>(stream.begin() + 5, stream.begin() + 13), std::vector<uint8_t>(8, 0xff));
        // liblzma's decoder needs the marker to end a stream of unknown size.
        EXPECT_EQ(alone_decode(stream), kernel);
        EXPECT_FALSE(decode_exact_without_end_marker(stream, n)) << "the data end in an end marker";
    }
}

TEST(Stream, SmallestKernelsRoundTrip) {
    // A single byte gives the encoder nothing to match, while 5000 zeros are nearly all one long
    // match.
    for (const std::vector<uint8_t>& kernel : {std::vector<uint8_t>{0x42}, std::vector<uint8_t>(5000, 0)}) {
        const auto stream = compress_kernel(kernel, {});
        EXPECT_EQ(decode_exact_without_end_marker(stream, kernel.size()), kernel);
    }
}

TEST(Stream, SameKernelAndOptionsGiveTheSameBytes) {
    // The builder's tests compare whole images from separate runs, which works only while this
    // holds.
    EXPECT_EQ(compress_kernel(sample_kernel(), {}), compress_kernel(sample_kernel(), {}));
}

TEST(Stream, OptionsOutsideWhatTheLoaderOrLiblzmaTakeAreRefused) {
    struct Case { StreamOptions options; const char* message; };
    // Most values lie just outside a limit: 4095 is one below the smallest dictionary and 1.5 GiB
    // plus 1 one above the largest. With lc 8 and lp 4 each value is within its own range and only
    // the sum, 12, is refused.
    const Case bad[] = {
        {{.lc = 9, .lp = 0}, "lc must be 0 to 8"},
        {{.lc = 0, .lp = 5}, "lp must be 0 to 4"},
        {{.pb = 5}, "pb must be 0 to 4"},
        {{.lc = 3, .lp = 2}, "liblzma encodes only lc + lp up to 4"},
        {{.lc = 8, .lp = 4}, "liblzma encodes only lc + lp up to 4"},
        {{.dict_size = 4095}, "4096 bytes"},
        {{.dict_size = (1536u << 20) + 1}, "1.5 GiB"},
        {{.preset = 10}, "0 to 9"},
    };
    for (const Case& c : bad) {
        SCOPED_TRACE(c.message);
        try {
            compress_kernel(sample_kernel(), c.options);
            // Reached only when nothing was thrown. An exception of another type is not caught
            // here and fails the test as well.
            ADD_FAILURE() << "accepted";
        } catch (const std::invalid_argument& e) {
            EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
        }
    }
    // The limits themselves are accepted. They are only validated, not used to compress, because
    // an encoder with a 1.5 GiB dictionary would need many times that in memory.
    for (StreamOptions good : {StreamOptions{.lc = 4, .lp = 0}, StreamOptions{.lc = 0, .lp = 4, .pb = 4},
                               StreamOptions{.dict_size = 4096}, StreamOptions{.dict_size = 1536u << 20}})
        EXPECT_NO_THROW(validate_stream_options(good));
}

TEST(Stream, GivenStreamHeaderIsSplitAsTheLoaderSplitsIt) {
    // One properties byte, then the dictionary 00 00 80 00 = 0x800000, then eight size bytes, e5
    // b4 33 01 and zeros = 0x133b4e5.
    const std::vector<uint8_t> product = {0x6d, 0x00, 0x00, 0x80, 0x00, 0xe5, 0xb4, 0x33, 0x01, 0, 0, 0, 0};
    StreamHeader h = read_stream_header(product);
    EXPECT_EQ(h.properties, 0x6d);
    EXPECT_EQ(h.lc, 1u);
    EXPECT_EQ(h.lp, 2u);
    EXPECT_EQ(h.pb, 2u);
    EXPECT_EQ(h.dict_size, 0x800000u);
    EXPECT_EQ(h.size, 0x133b4e5u);
    EXPECT_TRUE(h.size_known());

    struct Case { uint8_t byte; uint32_t lc, lp, pb; };
    // The two ends of the valid range and one value between: 93 (0x5d) = (2 * 5 + 0) * 9 + 3, and
    // 224 = (4 * 5 + 4) * 9 + 8.
    for (Case c : {Case{0, 0, 0, 0}, Case{0x5d, 3, 0, 2}, Case{224, 8, 4, 4}}) {
        h = read_stream_header(stream_with(kUnknownSize, c.byte, 0));
        EXPECT_EQ(std::tuple(h.lc, h.lp, h.pb), std::tuple(c.lc, c.lp, c.pb)) << int(c.byte);
        EXPECT_FALSE(h.size_known());
    }
}

TEST(Stream, GivenStreamWithABadHeaderIsRefused) {
    struct Case { std::vector<uint8_t> stream; const char* message; };
    // 12 bytes is one short of a header, and 225 is one above the largest valid properties byte.
    const Case cases[] = {
        {{}, "0 bytes long"},
        {[] { auto s = stream_with(100); s.resize(12); return s; }(), "12 bytes long"},
        {stream_with(100, 225), "properties byte is 225"},
        {stream_with(100, 255), "properties byte is 255"},
    };
    for (const Case& c : cases) {
        try {
            read_stream_header(c.stream);
            ADD_FAILURE() << "accepted: " << c.message;
        } catch (const std::invalid_argument& e) {
            EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
        }
    }
    EXPECT_NO_THROW(read_stream_header(stream_with(100, 0x6d, 0))) << "a bare header is a header";
}
