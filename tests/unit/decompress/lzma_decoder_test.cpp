// The decoding core on exact streams: symbol scripts from the tests' own
// stream writer, the shared LZMA-alone samples, liblzma's streams, damage.
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "file_io.h"
#include "lzma_decoder.h"
#include "lzma_oracle.h"
#include "payload.h"
#include "run_tool.h"
#include "stream.h"
#include "stream_writer.h"
#include "temp_dir.h"

namespace corvane::test {
namespace {

// Fills the output before a decode, so that expect_written can tell a byte the decoder wrote from
// one it left alone.
constexpr uint8_t kUntouched = 0xEE;  // no test output holds this byte
// As a declared size this lies far above the rooms used here, so success needs an end marker;
// without one the decode runs on until the input or the room gives out.
constexpr uint32_t kUnknownSize = 0xFFFFFFFF;

// The coded bytes carry no properties themselves once the header is off, so a test must hand the
// same three values to the writer and to decode.
struct Props {
    uint32_t lc, lp, pb;
};
// The same properties as header byte 0x5d, which the shared samples carry: (2 * 5 + 0) * 9 + 3 =
// 93 = 0x5d.
constexpr Props kDefaultProps{3, 0, 2};

struct Decoded {
    bool ok;
    int32_t written;           // the core's result: bytes written, or -1 on a data error
    std::vector<uint8_t> out;  // `room` bytes, kUntouched where nothing was written
};

// The input and the output are exactly as large as given, so a read or write
// outside them is caught under AddressSanitizer.
Decoded decode(const std::vector<uint8_t>& coded, uint32_t size, uint32_t room, Props props = kDefaultProps,
               std::vector<uint32_t>* probs_out = nullptr) {
    const std::vector<uint8_t> in(coded);
    Decoded result{false, -1, std::vector<uint8_t>(room, kUntouched)};
    std::vector<uint32_t> probs(lzma_probs_count(props.lc, props.lp));
    result.written = lzma_decode_core(in.data(), static_cast<uint32_t>(in.size()), result.out.data(), size, room,
                                      probs.data(), props.lc, props.lp, props.pb);
    result.ok = result.written >= 0;
    if (probs_out) *probs_out = std::move(probs);
    return result;
}

// Asking for more than `v` holds gives a shorter string, so a comparison with it fails instead of
// reading past the end.
std::string bytes(const std::vector<uint8_t>& v, size_t n) {
    return std::string(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(std::min(n, v.size())));
}

// The output holds `written` and nothing after it.
void expect_written(const Decoded& d, const std::string& written) {
    // A fatal failure leaves this helper but not the test that called it, so the caller's later
    // checks still run.
    ASSERT_LE(written.size(), d.out.size());
    EXPECT_EQ(bytes(d.out, written.size()), written);
    for (size_t i = written.size(); i < d.out.size(); ++i) {
        ASSERT_EQ(d.out[i], kUntouched) << "byte " << i << " written";
    }
}

using Script = std::function<void(StreamWriter&)>;

// The result starts with the range coder's first byte, not with a 13-byte header, so it goes to
// decode as it is.
std::vector<uint8_t> stream_of(const Script& script, Props props = kDefaultProps) {
    StreamWriter w(props.lc, props.lp, props.pb);
    script(w);
    return w.finish();
}

// ---- symbol scripts -------------------------------------------------------

struct ScriptCase {
    const char* name;
    Script script;
    // The declared size passed to the core. It may differ from what the script writes, in either
    // direction.
    uint32_t size;
    uint32_t room;
    bool ok;
    // What the output must start with, for failing cases too; the bytes behind it must be
    // untouched unless written_is_prefix is set.
    std::string written;
    bool written_is_prefix = false;  // after a fault in the data, later bytes are not pinned down
};

// Must stay above kScriptCases: that array copies this string while it is built at start-up, and
// objects in one source file are initialised in the order of their definitions.
const std::string kDigits = "0123456789";

// Gives the output of a self-overlapping match: ten digits followed by match(10, 15) equal
// repeat(kDigits, 25), built here as 30 characters and cut to 25. `s` must not be empty, or the
// loop would not end.
std::string repeat(const std::string& s, size_t n) {
    std::string r;
    while (r.size() < n) r += s;
    return r.substr(0, n);
}

const ScriptCase kScriptCases[] = {
    {"MatchCopiesFromTheOutput", [](StreamWriter& w) { w.literals("abcde"); w.match(5, 4); }, 9, 4096, true,
     "abcdeabcd"},
    {"MatchReachingBeforeTheFirstByteFails", [](StreamWriter& w) { w.literals("abcde"); w.match(6, 4); }, 9, 4096,
     false, "abcde"},
    {"MatchAtDistanceNowPosCopiesTheFirstByte", [](StreamWriter& w) { w.literals("ab"); w.match(2, 3); }, 5, 4096,
     true, "ababa"},
    {"ShortRepAsFirstSymbolFails", [](StreamWriter& w) { w.short_rep(); }, 1, 4096, false, ""},
    {"ShortRepsRepeatTheLastByte", [](StreamWriter& w) { w.literal('A'); w.short_rep(); w.short_rep(); }, 3, 4096,
     true, "AAA"},
    {"Rep0LongAsFirstSymbolFails", [](StreamWriter& w) { w.rep(0, 2); }, 2, 4096, false, ""},
    {"Rep1AsFirstSymbolFails", [](StreamWriter& w) { w.rep(1, 2); }, 2, 4096, false, ""},
    {"Rep2AsFirstSymbolFails", [](StreamWriter& w) { w.rep(2, 2); }, 2, 4096, false, ""},
    {"Rep3AsFirstSymbolFails", [](StreamWriter& w) { w.rep(3, 2); }, 2, 4096, false, ""},
    {"EndMarkerBeforeTheDeclaredSizeEndsTheOutput", [](StreamWriter& w) { w.literals("0123456789"); w.end_marker(); },
     100, 4096, true, kDigits},
    {"EndMarkerWithTheLongestLengthCode",
     [](StreamWriter& w) { w.literals("0123456789"); w.end_marker(273); }, 100, 4096, true, kDigits},
    {"DeclaredSizeEndsBeforeTheEndMarker", [](StreamWriter& w) { w.literals("0123456789"); w.end_marker(); }, 10,
     4096, true, kDigits},
    {"UnrecordedSizeEndsAtTheEndMarker",
     [](StreamWriter& w) { w.literals("0123456789"); w.match(10, 50); w.end_marker(); }, kUnknownSize, 4096, true,
     repeat(kDigits, 60)},
    {"UnrecordedSizeWithoutEndMarkerFails",
     [](StreamWriter& w) { w.literals("0123456789"); w.match(10, 50); }, kUnknownSize, 4096, false,
     repeat(kDigits, 60), true},
    {"CopyStopsAtTheDeclaredSize",
     [](StreamWriter& w) { w.literals("0123456789"); w.match(10, 200); w.end_marker(); }, 25, 4096, true,
     repeat(kDigits, 25)},
    // A stream ends where the range decoder has finished or with an end marker.
    {"DataLeftAtTheDeclaredSizeFails",
     [](StreamWriter& w) { w.literals("0123456789"); w.match(10, 200); w.literal('x'); }, 25, 4096, false,
     repeat(kDigits, 25)},
    {"SymbolsAfterTheEndMarkerFail",
     [](StreamWriter& w) { w.literals("0123456789"); w.end_marker(); w.literal('x'); }, kUnknownSize, 4096, false,
     kDigits},
    {"NotAnEndMarkerAtTheDeclaredSizeFails",
     [](StreamWriter& w) { w.literals("0123456789"); w.match(5, 3); }, 10, 4096, false, kDigits},
    // The last direct bit of distance 145 is 1 and its align bits are 0, so
    // nothing after it moves the coder's low end: the bit is decided on a tie
    // of `code` and `range`, which means 1.
    {"DirectBitOnATieIsOne",
     [](StreamWriter& w) {
         for (int i = 0; i < 150; ++i) w.literal(static_cast<uint8_t>(i));
         w.match(145, 3);
     },
     153, 4096, true, [] {
         std::string s;
         for (int i = 0; i < 150; ++i) s += static_cast<char>(i);
         return s + s.substr(5, 3);
     }()},
    // The room: nothing is written at or beyond it.
    {"EndMarkerAtTheRoomsEndSucceeds", [](StreamWriter& w) { w.literals("0123456789"); w.end_marker(); },
     kUnknownSize, 10, true, kDigits},
    {"DeclaredSizeEqualToTheRoomDecodes", [](StreamWriter& w) { w.literals("0123456789"); }, 10, 10, true, kDigits},
    {"LiteralAtTheRoomsEndFails", [](StreamWriter& w) { w.literals("0123456789a"); }, kUnknownSize, 10, false,
     kDigits},
    {"LiteralAtTheRoomsEndFailsWithADeclaredSizeAboveIt", [](StreamWriter& w) { w.literals("0123456789a"); }, 11, 10,
     false, kDigits},
    {"ShortRepAtTheRoomsEndFails", [](StreamWriter& w) { w.literals("0123456789"); w.short_rep(); }, 11, 10, false,
     kDigits},
    // Refused whole: not a byte of it is written.
    {"CopyRunningPastTheRoomsEndFails", [](StreamWriter& w) { w.literals("0123456789"); w.match(10, 50); }, 60, 30,
     false, kDigits},
};

// googletest finds PrintTo by argument-dependent lookup, so it has to stay in the namespace of its
// type; without it a report would show the raw bytes of the struct.
void PrintTo(const ScriptCase& c, std::ostream* os) { *os << c.name; }
void PrintTo(const Props& p, std::ostream* os) { *os << "lc " << p.lc << " lp " << p.lp << " pb " << p.pb; }

class ScriptTest : public testing::TestWithParam<ScriptCase> {};

TEST_P(ScriptTest, DecodesToItsOutcome) {
    const ScriptCase& c = GetParam();
    const Decoded d = decode(stream_of(c.script), c.size, c.room);
    EXPECT_EQ(d.ok, c.ok);
    if (c.ok) {
        EXPECT_EQ(d.written, static_cast<int32_t>(c.written.size()));
    }
    if (c.written_is_prefix) {
        EXPECT_EQ(bytes(d.out, c.written.size()), c.written);
    } else {
        expect_written(d, c.written);
    }
}

// The case name becomes part of the test name, so names must be unique and made of letters and
// digits.
INSTANTIATE_TEST_SUITE_P(LzmaDecode, ScriptTest, testing::ValuesIn(kScriptCases),
                         [](const testing::TestParamInfo<ScriptCase>& info) { return info.param.name; });

// Every symbol kind, with the matched literals that follow matches, under the
// extreme and the product's properties; with and without an end marker.
void every_kind(StreamWriter& w) {
    // Later distances must stay inside what has been written, so a change to a length up here has
    // to be checked against the matches further down.
    w.literals("abcdefghij");
    w.match(10, 12);
    w.literal('x');  // matched: differs from the byte at rep0
    w.literal('c');  // matched: equals the byte at rep0
    w.match(3, 3);
    w.rep(1, 4);
    w.rep(2, 5);
    w.rep(3, 3);
    w.rep(0, 6);
    w.short_rep();
    w.literal('y');
    w.short_rep();
    // 273 is the longest length LZMA can code. 48 bytes are out at this point, so distance 20 is
    // in reach, and from its 21st byte on the copy reads bytes it wrote itself.
    w.match(20, 273);
    w.literal('z');
    w.match(1, 100);
    // A fixed seed gives the same letters in each run, so a failure can be repeated.
    std::mt19937 rng(7);
    for (int i = 0; i < 5000; ++i) w.literal(static_cast<uint8_t>('a' + rng() % 26));
    // 422 bytes precede the 5000 letters, so 5422 are out here and the copy starts at offset 522,
    // inside the random letters.
    w.match(4900, 40);  // farther than any dictionary size a header might name
    w.rep(1, 17);
    w.rep(3, 2);
    w.match(1234, 2);
}

class PropsTest : public testing::TestWithParam<Props> {};

TEST_P(PropsTest, EverySymbolKindDecodesExactly) {
    const Props props = GetParam();
    for (bool end_marker : {false, true}) {
        StreamWriter w(props.lc, props.lp, props.pb);
        every_kind(w);
        // The writer's own record of what its symbols produce serves as the expected output. It is
        // taken before the end marker, which adds no bytes to it.
        const std::vector<uint8_t> expected = w.output();
        if (end_marker) w.end_marker();
        // The room is exactly the expected size in both rounds. With an end marker the size is
        // unknown as well, so the decoder must read the marker with the output already full and
        // still succeed.
        const Decoded d = decode(w.finish(), end_marker ? kUnknownSize : static_cast<uint32_t>(expected.size()),
                                 static_cast<uint32_t>(expected.size()), props);
        EXPECT_TRUE(d.ok) << "end marker " << end_marker;
        EXPECT_EQ(d.out, expected) << "end marker " << end_marker;
    }
}

INSTANTIATE_TEST_SUITE_P(LzmaDecode, PropsTest,
                         testing::Values(Props{8, 4, 4}, Props{0, 0, 0}, Props{1, 2, 2}, Props{2, 3, 1}),
                         [](const testing::TestParamInfo<Props>& info) {
                             // Builds names such as "Lc8Lp4Pb4"; the text from PrintTo contains
                             // spaces, which a test name may not.
                             return "Lc" + std::to_string(info.param.lc) + "Lp" + std::to_string(info.param.lp) +
                                    "Pb" + std::to_string(info.param.pb);
                         });

// ---- the range decoder's start and end -------------------------------------

TEST(LzmaDecode, FewerThanFiveCodedBytesFailWhateverTheSize) {
    const std::vector<uint8_t> coded = stream_of([](StreamWriter& w) { w.literals("abc"); });
    // The range decoder takes five bytes before the first symbol. Too few must fail even for size
    // 0, where no symbol would be decoded at all.
    for (uint32_t n = 0; n < 5; ++n) {
        for (uint32_t size : {0u, 3u}) {
            const Decoded d = decode({coded.begin(), coded.begin() + n}, size, 16);
            EXPECT_FALSE(d.ok) << n << " bytes, size " << size;
            expect_written(d, "");
        }
    }
}

TEST(LzmaDecode, SizeZeroEndsAtOnceWhereTheStreamIsFinished) {
    const std::vector<uint8_t> letters = stream_of([](StreamWriter& w) { w.literals("abc"); });
    const struct {
        const char* name;
        std::vector<uint8_t> coded;
        bool ok;
    } cases[] = {
        {"no symbol", stream_of([](StreamWriter&) {}), true},
        {"an end marker", stream_of([](StreamWriter& w) { w.end_marker(); }), true},
        {"the first five bytes of three literals", {letters.begin(), letters.begin() + 5}, false},
    };
    for (const auto& c : cases) {
        const Decoded d = decode(c.coded, 0, 16);
        EXPECT_EQ(d.ok, c.ok) << c.name;
        expect_written(d, "");
    }
}

TEST(LzmaDecode, FirstCodedByteIsNotTested) {
    std::vector<uint8_t> coded = stream_of([](StreamWriter& w) { w.literals("hello"); w.match(5, 5); });
    // An LZMA range encoder puts out a zero first. The decoder shifts five bytes into a 32-bit
    // code word, so this one drops out at the top and a changed value must not alter the result.
    ASSERT_EQ(coded[0], 0);
    coded[0] = 0x5a;
    const Decoded d = decode(coded, 10, 10);
    EXPECT_TRUE(d.ok);
    expect_written(d, "hellohello");
}

// A word moves by a 32nd of its distance to the limit, rounded down. Towards 2048 it stops at
// 2017, because (2048 - 2017) >> 5 is 31 >> 5 = 0; towards 0 it stops at 31, because 31 >> 5 = 0.
// From 1024 either end is reached after well under 400 steps.
TEST(LzmaDecode, ProbabilitiesSaturateAt31And2017) {
    // lc 0, lp 0: one literal coder; its first tree word sees the top bit of
    // every byte, is_match of state 0 sees a 0 for every literal.
    for (uint8_t byte : {0x00, 0xFF}) {
        std::vector<uint32_t> probs;
        const Decoded d = decode(stream_of(
                                     [byte](StreamWriter& w) {
                                         for (int i = 0; i < 400; ++i) w.literal(byte);
                                     },
                                     Props{0, 0, 0}),
                                 400, 400, Props{0, 0, 0}, &probs);
        ASSERT_TRUE(d.ok);
        EXPECT_EQ(probs[kLzmaIsMatch], 2017u);
        // A one bit lowers the word and a zero bit raises it, so 0xFF drives it to 31 and 0x00 to
        // 2017.
        EXPECT_EQ(probs[kLzmaLiteral + 1], byte ? 31u : 2017u);
        EXPECT_EQ(probs[kLzmaIsRep], 1024u);  // never used
    }
}

// Streams of n literals, some of whose last decision leaves a normalisation due.
struct Ending {
    std::vector<uint8_t> coded;
    uint32_t size;
    bool normalisation_due;
};

std::vector<Ending> endings() {
    std::vector<Ending> result;
    for (uint32_t n = 1; n <= 64; ++n) {
        StreamWriter w(3, 0, 2);
        // 37 is odd, so the up to 64 byte values in a stream all differ and the coder ends in
        // varied states.
        for (uint32_t i = 0; i < n; ++i) w.literal(static_cast<uint8_t>(i * 37));
        // Asked before finish(), because what counts is the coder's state right after the last
        // literal.
        const bool due = w.normalisation_due();
        result.push_back({w.finish(), n, due});
    }
    return result;
}

TEST(LzmaDecode, FinalCheckNeedsTheByteOfADueNormalisation) {
    int due = 0, not_due = 0;
    for (const Ending& e : endings()) {
        // Dropping one byte must fail in both kinds of stream. Where a normalisation is due, the
        // output is already complete and the missing byte shows only in the check after the last
        // literal; otherwise the byte was needed earlier.
        std::vector<uint8_t> cut(e.coded.begin(), e.coded.end() - 1);
        EXPECT_TRUE(decode(e.coded, e.size, e.size).ok) << e.size;
        EXPECT_FALSE(decode(cut, e.size, e.size).ok) << e.size;
        (e.normalisation_due ? due : not_due)++;
    }
    EXPECT_GT(due, 0);  // both endings occur among these streams
    EXPECT_GT(not_due, 0);
}

TEST(LzmaDecode, BytesBehindTheStreamAreIgnored) {
    const std::vector<uint8_t> coded =
        stream_of([](StreamWriter& w) { w.literals("0123456789"); w.match(10, 20); });
    // The 10 literals and the copy of 20 reach the declared 30 bytes, which ends the decode. Two
    // opposite fill values make it unlikely that reading on would go unnoticed.
    for (uint8_t fill : {0x00, 0xFF}) {
        std::vector<uint8_t> longer = coded;
        longer.insert(longer.end(), 7, fill);
        const Decoded d = decode(longer, 30, 30);
        EXPECT_TRUE(d.ok);
        expect_written(d, repeat(kDigits, 30));
    }
}

// ---- LZMA-alone samples -------------------------------------------------------

struct Sample {
    const char* file;
    bool ok;
    std::string written;
};

TEST(LzmaDecode, SharedSamplesFollowTheLoadersRules) {
    // The loader stops at the declared size where the range decoder has
    // finished or an end marker follows, and accepts an end marker before it.
    const std::string text = "Hello\nWorld!\n";
    const Sample samples[] = {
        {"good-known_size-without_eopm.lzma", true, text},
        {"good-known_size-with_eopm.lzma", true, text},
        {"good-unknown_size-with_eopm.lzma", true, text},
        {"bad-unknown_size-without_eopm.lzma", false, text},
        {"bad-too_big_size-with_eopm.lzma", true, text},
        {"bad-too_small_size-without_eopm-1.lzma", false, text.substr(0, 12)},
        {"bad-too_small_size-without_eopm-2.lzma", false, "Hel"},
        {"bad-too_small_size-without_eopm-3.lzma", false, "Hello\nYel"},
    };
    for (const Sample& s : samples) {
        SCOPED_TRACE(s.file);
        const std::vector<uint8_t> file = read_whole_file(std::string(CORVANE_LZMA_SAMPLES) + "/" + s.file);
        ASSERT_GT(file.size(), kStreamHeaderSize);
        const StreamHeader header = read_stream_header(file);
        ASSERT_EQ(header.properties, 0x5d);  // lc 3, lp 0, pb 2
        const Decoded d = decode({file.begin() + kStreamHeaderSize, file.end()}, static_cast<uint32_t>(header.size), 64);
        EXPECT_EQ(d.ok, s.ok);
        if (s.ok) {
            expect_written(d, s.written);
        } else {
            EXPECT_EQ(bytes(d.out, s.written.size()), s.written);
        }
    }
}

// ---- agreement with liblzma ---------------------------------------------------

struct Payload {
    const char* name;
    // A function rather than the data, so a payload is built when a test asks for it and not when
    // the tests are registered.
    std::vector<uint8_t> (*make)();
};

std::vector<uint8_t> text_payload() {
    static const char* const words[] = {"kernel ", "loader ", "the ", "of ", "cache ", "line ", "\n", "stream ",
                                        "decode ", "a ",     "MIPS ",  "to "};
    // The output of std::mt19937 is fixed by the C++ standard, so taking its raw values with %
    // picks the same words on every platform.
    std::mt19937 rng(1);
    std::string s;
    while (s.size() < 64 * 1024) s += words[rng() % std::size(words)];
    return {s.begin(), s.end()};
}
std::vector<uint8_t> mips_payload() { return make_payload(128 * 1024); }
// Random bytes offer hardly any repeats, so these streams consist mostly of literals.
std::vector<uint8_t> random_payload() {
    std::mt19937 rng(2);
    std::vector<uint8_t> v(32 * 1024);
    for (uint8_t& b : v) b = static_cast<uint8_t>(rng());
    return v;
}
// Runs of 1 to 3000 equal bytes lead to copies that overlap themselves, and a run beyond 273 bytes
// takes more than one of them.
std::vector<uint8_t> runs_payload() {
    std::mt19937 rng(3);
    std::vector<uint8_t> v;
    while (v.size() < 64 * 1024) v.insert(v.end(), 1 + rng() % 3000, static_cast<uint8_t>(rng() % 4));
    return v;
}
std::vector<uint8_t> one_byte_payload() { return {'a'}; }
// Without data the end marker is the very first symbol, or the declared size is 0 and the decoder
// stops right after its start.
std::vector<uint8_t> empty_payload() { return {}; }

const Payload kPayloads[] = {
    {"Text", text_payload},     {"MipsLibraries", mips_payload}, {"Random", random_payload},
    {"LongRuns", runs_payload}, {"OneByte", one_byte_payload},   {"Empty", empty_payload},
};

void PrintTo(const Payload& p, std::ostream* os) { *os << p.name; }

class AgreementTest : public testing::TestWithParam<Payload> {};

// liblzma takes lc + lp <= 4 only; the properties beyond it are covered by the
// tests' own writer below.
TEST_P(AgreementTest, LiblzmaStreamsDecodeToTheOriginal) {
    const std::vector<uint8_t> data = GetParam().make();
    const Props props_list[] = {{0, 0, 0}, {1, 2, 2}, {4, 0, 4}, {0, 4, 0}, {2, 2, 1}};
    for (const Props& props : props_list) {
        // Mode 0 declares the size and has no end marker, mode 1 has an end marker and an unknown
        // size, and mode 2 has both, so there the decoder stops at the size with the marker still
        // unread.
        for (int mode = 0; mode < 3; ++mode) {
            const StreamOptions options{
                .lc = props.lc, .lp = props.lp, .pb = props.pb, .dict_size = 1u << 20, .end_marker = mode != 0};
            const bool size_in_header = mode != 1;
            SCOPED_TRACE("lc " + std::to_string(props.lc) + " lp " + std::to_string(props.lp) + " pb " +
                         std::to_string(props.pb) + " mode " + std::to_string(mode));
            std::vector<uint8_t> stream = compress_kernel(data, options);
            if (mode == 2) {  // an end marker after data whose size the header records
                // Keeps the properties byte from the first header; the new header is equally long
                // and overwrites the old one in place.
                const std::vector<uint8_t> header = make_stream_header(stream[0], options.dict_size, data.size());
                std::copy(header.begin(), header.end(), stream.begin());
            }
            const uint32_t size = size_in_header ? static_cast<uint32_t>(data.size()) : kUnknownSize;
            const Decoded d = decode({stream.begin() + 13, stream.end()}, size, static_cast<uint32_t>(data.size()),
                                     props);
            EXPECT_TRUE(d.ok);
            EXPECT_TRUE(d.out == data);
        }
    }
}

// The xz tool writes the all-ones size and an end marker; lzma_alone writes the
// exact size without one, or with -eos the all-ones size and an end marker.
TEST_P(AgreementTest, StreamsOfTheXzAndLzmaAloneToolsDecodeToTheOriginal) {
    const std::vector<uint8_t> data = GetParam().make();
    const TempDir dir("corvane-tools");
    const std::string in = dir.write("kernel", data);
    for (const Props& props : {Props{0, 0, 0}, Props{1, 2, 2}, Props{4, 0, 4}, Props{0, 4, 0}, Props{2, 2, 1}}) {
        const std::string lc = std::to_string(props.lc), lp = std::to_string(props.lp), pb = std::to_string(props.pb);
        const std::vector<std::vector<std::string>> commands = {
            {"xz", "--format=lzma", "--lzma1=preset=6,lc=" + lc + ",lp=" + lp + ",pb=" + pb, "-k", "-f", in},
            {"lzma_alone", "e", in, in + ".lzma", "-lc" + lc, "-lp" + lp, "-pb" + pb},
            {"lzma_alone", "e", in, in + ".lzma", "-lc" + lc, "-lp" + lp, "-pb" + pb, "-eos"},
        };
        for (const auto& command : commands) {
            SCOPED_TRACE(command[0] + " " + command.back() + " lc " + lc + " lp " + lp + " pb " + pb);
            const ToolResult made = run_tool(command);
            ASSERT_EQ(made.status, 0) << made.output;
            const std::vector<uint8_t> stream = read_whole_file(in + ".lzma");
            const StreamHeader header = read_stream_header(stream);
            ASSERT_EQ(header.properties, properties_byte(props.lc, props.lp, props.pb));
            const Decoded d = decode({stream.begin() + kStreamHeaderSize, stream.end()},
                                     static_cast<uint32_t>(header.size), static_cast<uint32_t>(data.size()), props);
            EXPECT_EQ(d.written, static_cast<int32_t>(data.size()));
            EXPECT_TRUE(d.out == data);
        }
    }
}

// A greedy matcher over the tests' writer, for properties liblzma refuses:
// rep matches first, then the last position with the same three bytes, then a
// short rep, else a literal.
std::vector<uint8_t> greedy_stream(const std::vector<uint8_t>& data, Props props, bool end_marker) {
    StreamWriter w(props.lc, props.lp, props.pb);
    // Maps a 16-bit hash to the latest position that had it; UINT32_MAX marks a hash not seen yet.
    std::vector<uint32_t> last(1 << 16, UINT32_MAX);
    // Reads three bytes, so callers check i + 2 < data.size() first. The arithmetic wraps at 32
    // bits and the shift leaves 16, which keeps the result inside `last`.
    auto hash = [&](size_t i) { return (data[i] * 506832829u + data[i + 1] * 2654435761u + data[i + 2]) >> 16; };
    // `distance` must lie between 1 and i. The source may run into the bytes being matched, as the
    // decoder's copy does: in "aaaa" at i = 1 with distance 1 this gives 3.
    auto common = [&](size_t i, size_t distance) {
        size_t n = 0;
        while (i + n < data.size() && n < 273 && data[i + n] == data[i + n - distance]) ++n;
        return n;
    };
    size_t i = 0;
    while (i < data.size()) {
        size_t best = 0;
        int kind = -1;
        for (int k = 0; k < 4; ++k) {
            const uint32_t d = w.distance_of(k);
            // A distance beyond i points before the first byte, which the decoder refuses.
            if (d > i) continue;
            const size_t n = common(i, d);
            // Two is the shortest length a rep match can have, and the strict comparison lets the
            // lower index win a tie.
            if (n >= 2 && n > best) best = n, kind = k;
        }
        size_t match_distance = 0;
        if (i + 2 < data.size()) {
            const uint32_t h = hash(i);
            if (last[h] != UINT32_MAX) {
                const size_t d = i - last[h];
                const size_t n = common(i, d);
                // Different bytes can share a hash, so the length is measured and tested again. A
                // new distance must beat the best rep by at least two bytes: against a rep of 4, a
                // match of 5 loses and one of 6 wins.
                if (n >= 3 && n > best + 1) best = n, kind = 4, match_distance = d;
            }
        }
        if (kind == 4) {
            w.match(static_cast<uint32_t>(match_distance), static_cast<uint32_t>(best));
        } else if (kind >= 0) {
            w.rep(kind, static_cast<uint32_t>(best));
        } else if (w.distance_of(0) <= i && data[i - w.distance_of(0)] == data[i]) {
            w.short_rep();
            best = 1;
        } else {
            w.literal(data[i]);
            best = 1;
        }
        // Positions inside the copy are entered too, so later matches can start there. Doing this
        // after the lookup keeps i from finding itself at distance 0.
        for (size_t j = i; j < i + best; ++j) {
            if (j + 2 < data.size()) last[hash(j)] = static_cast<uint32_t>(j);
        }
        i += best;
    }
    EXPECT_EQ(w.output(), data);  // the harness itself
    if (end_marker) w.end_marker();
    return w.finish();
}

TEST_P(AgreementTest, OwnWriterStreamsWithPropertiesBeyondLiblzmaDecode) {
    std::vector<uint8_t> data = GetParam().make();
    // The min keeps short payloads at their own length; a plain resize to 32 KiB would pad them
    // with zeros.
    data.resize(std::min<size_t>(data.size(), 32 * 1024));
    for (const Props& props : {Props{8, 4, 4}, Props{2, 3, 1}}) {
        for (bool end_marker : {false, true}) {
            SCOPED_TRACE("lc " + std::to_string(props.lc) + " end marker " + std::to_string(end_marker));
            const Decoded d = decode(greedy_stream(data, props, end_marker),
                                     end_marker ? kUnknownSize : static_cast<uint32_t>(data.size()),
                                     static_cast<uint32_t>(data.size()), props);
            EXPECT_TRUE(d.ok);
            EXPECT_TRUE(d.out == data);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(LzmaDecode, AgreementTest, testing::ValuesIn(kPayloads),
                         [](const testing::TestParamInfo<Payload>& info) { return info.param.name; });

// ---- damage -------------------------------------------------------------------

struct Reference {
    std::vector<uint8_t> data;
    std::vector<uint8_t> coded;  // without the header
};

// Built on first use and shared by both damage tests, which work on copies and leave it unchanged.
const Reference& reference() {
    static const Reference r = [] {
        Reference ref;
        ref.data = make_payload(12 * 1024);
        // Takes the default properties of StreamOptions, which must agree with the {1, 2, 2} the
        // damage tests pass to decode; the assertions on the whole stream check that.
        const std::vector<uint8_t> stream = compress_kernel(ref.data, StreamOptions{.dict_size = 1u << 20});
        ref.coded.assign(stream.begin() + 13, stream.end());
        return ref;
    }();
    return r;
}

TEST(LzmaDecodeDamage, EveryTruncationIsADataError) {
    const Reference& r = reference();
    const uint32_t size = static_cast<uint32_t>(r.data.size());
    // Shows first that the undamaged stream decodes; otherwise the failures expected below would
    // prove nothing.
    const Decoded whole = decode(r.coded, size, size, {1, 2, 2});
    ASSERT_TRUE(whole.ok);
    ASSERT_TRUE(whole.out == r.data);
    for (size_t n = 0; n < r.coded.size(); ++n) {
        EXPECT_FALSE(decode({r.coded.begin(), r.coded.begin() + static_cast<std::ptrdiff_t>(n)}, size, size,
                            {1, 2, 2})
                         .ok)
            << n << " bytes";
    }
}

TEST(LzmaDecodeDamage, EveryBitFlipIsADataErrorOrTheOriginalBytesAsLiblzmaJudgesIt) {
    // A stream as the image builder makes it, of packed bytes and then code,
    // under its true size and under the all-ones size with the room as the
    // only bound. Every single-bit flip must be judged as liblzma judges it,
    // with the same output where it is taken, and be a data error or give the
    // original bytes; two exceptions, both from the range decoder's start:
    // the first coded byte is not tested (liblzma refuses all but 0), and a
    // flip in the next four can make another stream that also ends finished
    // while the probabilities are still even (liblzma takes those too).
    const std::vector<uint8_t> payload = make_payload(48 * 1024);  // two random blocks, then libraries
    const std::vector<uint8_t> data(payload.begin() + 31 * 1024 + 512, payload.begin() + 35 * 1024 + 512);
    const std::vector<uint8_t> stream = compress_kernel(data, StreamOptions{});
    const uint32_t size = static_cast<uint32_t>(data.size());
    int failed = 0, other_stream = 0;
    for (const uint32_t declared : {size, kUnknownSize}) {
        std::vector<uint8_t> damaged = stream;
        std::copy_n(make_stream_header(stream[0], 8u << 20, declared == size ? size : corvane::kUnknownSize).begin(),
                    kStreamHeaderSize, damaged.begin());
        for (size_t i = kStreamHeaderSize; i < stream.size(); ++i) {
            for (int bit = 0; bit < 8; ++bit) {
                damaged[i] ^= static_cast<uint8_t>(1u << bit);
                const Decoded d = decode({damaged.begin() + kStreamHeaderSize, damaged.end()}, declared, size, {1, 2, 2});
                std::vector<uint8_t> theirs;
                const bool they_take_it = liblzma_alone_decode(damaged, size, theirs);
                damaged[i] ^= static_cast<uint8_t>(1u << bit);
                const size_t at = i - kStreamHeaderSize;
                SCOPED_TRACE("coded byte " + std::to_string(at) + " bit " + std::to_string(bit) + ", declared size " +
                             std::to_string(declared));
                if (at == 0) {
                    ASSERT_EQ(d.ok, declared == size);
                    if (d.ok) {
                        ASSERT_TRUE(d.out == data);
                    }
                    continue;
                }
                ASSERT_EQ(d.ok, they_take_it);
                if (!d.ok) {
                    ++failed;
                    continue;
                }
                ASSERT_TRUE(d.out == theirs);
                if (d.out != data) {
                    ASSERT_LT(at, 5u);
                    ++other_stream;
                }
            }
        }
    }
    EXPECT_GT(failed, 0);
    EXPECT_LT(other_stream, 8);
}

}  // namespace
}  // namespace corvane::test
