// lp_Print through the calls it makes: a recording console_write takes the
// place of the real one, so each test sees every piece of output as it was
// handed over (address, length, bytes).
#include <gtest/gtest.h>
#include <sys/mman.h>

#include <cstring>
#include <string>
#include <vector>

#include "console.h"
#include "fake_port.h"
#include "plain_name.h"

using namespace std::string_literals;
using corvane::test::FatalStop;

namespace {

struct OutputCall {
    uint32_t arg;
    const char* at;
    int32_t length;
    std::string bytes;
};

std::vector<OutputCall> calls;

}  // namespace

extern "C" void console_write(uint32_t arg, const char* text, int32_t length) {
    calls.push_back({arg, text, length, length > 0 ? std::string(text, length) : ""});
}

namespace {

const std::string END = "\0"s;  // the end-of-format call, as the recorder shows it
const std::string FATAL = "fatal error in lp_Print!";

// On the target an 's' argument is the string's 32-bit address. Here the
// strings are copied below 4 GiB (MAP_32BIT), so the word that lp_Print turns
// back into a pointer is a true 32-bit word, as on the board.
class LowStrings {
  public:
    LowStrings() {
        void* p = mmap(nullptr, SIZE, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_32BIT, -1, 0);
        if (p != MAP_FAILED) base_ = static_cast<char*>(p);
    }
    ~LowStrings() {
        if (base_) munmap(base_, SIZE);
    }
    bool usable() const { return base_ && reinterpret_cast<uintptr_t>(base_) + SIZE <= (uintptr_t(1) << 32); }
    uint32_t add(const std::string& s) {
        if (!usable() || used_ + s.size() + 1 > SIZE) throw std::runtime_error("no low memory left");
        char* at = base_ + used_;
        std::memcpy(at, s.c_str(), s.size() + 1);
        used_ += s.size() + 1;
        return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(at));
    }

  private:
    static constexpr size_t SIZE = 1 << 16;
    char* base_ = nullptr;
    size_t used_ = 0;
};

// An argument word, or a string that becomes its 32-bit address.
struct Arg {
    Arg(uint32_t w) : word(w) {}
    Arg(int32_t w) : word(static_cast<uint32_t>(w)) {}
    Arg(char c) : word(static_cast<uint8_t>(c)) {}
    Arg(const char* s) : string(s), is_string(true) {}
    Arg(std::string s) : string(std::move(s)), is_string(true) {}
    uint32_t word = 0;
    std::string string;
    bool is_string = false;
};

class LpPrint : public testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(low_.usable()) << "no memory below 4 GiB for string arguments";
        calls.clear();
        corvane::test::on_fatal_stop = nullptr;
    }

    // Runs lp_Print over the words; a trailing sentinel word shows an argument
    // read past the ones given.
    void print(const std::string& format, const std::vector<Arg>& args) {
        format_ = format;
        words_.clear();
        for (const Arg& a : args) words_.push_back(a.is_string ? low_.add(a.string) : a.word);
        words_.push_back(0xdeadbeef);
        lp_Print(format_.c_str(), words_.data());
    }

    static std::vector<std::string> pieces() {
        std::vector<std::string> out;
        for (const OutputCall& c : calls) out.push_back(c.bytes.size() == size_t(c.length) ? c.bytes : "<bad length>");
        return out;
    }

    // What console_write would put on the line: nothing for a length of 0 or
    // less, nothing for a one-byte NUL.
    static std::string printed() {
        std::string out;
        for (const OutputCall& c : calls)
            if (!(c.length == 1 && c.bytes[0] == '\0')) out += c.bytes;
        return out;
    }

    bool in_format(const char* p) const { return p >= format_.c_str() && p <= format_.c_str() + format_.size(); }

    LowStrings low_;
    std::string format_;
    std::vector<uint32_t> words_;
};

// ---- the calls of one format ----

struct CallsCase {
    std::string format;
    std::vector<Arg> args;
    std::vector<std::string> calls;
};

void PrintTo(const CallsCase& t, std::ostream* os) { *os << corvane::test::shown(t.format); }

class LpPrintCalls : public LpPrint, public testing::WithParamInterface<CallsCase> {};

TEST_P(LpPrintCalls, AlternatesRunsAndFieldsThenMakesTheEndCall) {
    const CallsCase& t = GetParam();
    print(t.format, t.args);
    EXPECT_EQ(pieces(), t.calls);
    for (const OutputCall& c : calls) EXPECT_EQ(c.arg, 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Formats, LpPrintCalls,
    testing::Values(
        CallsCase{"Starting kernel at %08x...\n\n", {0x80060000u}, {"Starting kernel at ", "80060000", "...\n\n", END}},
        CallsCase{"", {}, {"", END}},
        CallsCase{"no directives\n", {}, {"no directives\n", END}},
        // cut off by the NUL: nothing of the directive, an empty run at the NUL
        CallsCase{"abc%", {}, {"abc", "", END}},
        CallsCase{"abc%-05", {}, {"abc", "", END}},
        CallsCase{"abc%l", {}, {"abc", "", END}},
        CallsCase{"abc%5.3", {}, {"abc", "", END}},
        CallsCase{"%%", {}, {"", "%", "", END}},
        CallsCase{"%%%", {}, {"", "%", "", "", END}},
        CallsCase{"%q%d", {5}, {"", "q", "", "5", "", END}},
        CallsCase{"%s", {""}, {"", "", "", END}},           // a zero-length field call
        CallsCase{"%c", {'\0'}, {"", "\0"s, "", END}},      // a one-byte NUL field, dropped on the line
        CallsCase{"%2c", {'\0'}, {"", " \0"s, "", END}},
        CallsCase{"%-2c", {'\0'}, {"", "\0 "s, "", END}}),
    corvane::test::PlainName());

TEST_F(LpPrint, RunsAndBytesPrintedAsThemselvesAreHandedOverInPlace) {
    print("ab%xcd%qe", {0x2a});
    ASSERT_EQ(pieces(), (std::vector<std::string>{"ab", "2a", "cd", "q", "e", END}));
    const char* f = format_.c_str();
    EXPECT_EQ(calls[0].at, f);
    EXPECT_FALSE(in_format(calls[1].at));  // the field buffer
    EXPECT_EQ(calls[2].at, f + 4);
    EXPECT_EQ(calls[3].at, f + 7);
    EXPECT_EQ(calls[4].at, f + 8);
}

// ---- what reaches the line ----

struct PrintCase {
    std::string format;
    std::vector<Arg> args;
    std::string line;
};

void PrintTo(const PrintCase& t, std::ostream* os) { *os << corvane::test::shown(t.format); }

class LpPrintLine : public LpPrint, public testing::WithParamInterface<PrintCase> {};

TEST_P(LpPrintLine, PrintsAsTheGrammarReadsIt) {
    const PrintCase& t = GetParam();
    print(t.format, t.args);
    EXPECT_EQ(printed(), t.line);
}

// Where a row ends in "|%d" with 7, the 7 shows that what came before consumed
// exactly the words listed before it.
INSTANTIATE_TEST_SUITE_P(
    Grammar, LpPrintLine,
    testing::Values(
        PrintCase{"%%|%d", {7}, "%|7"},
        PrintCase{"%5%|%d", {7}, "%|7"},
        PrintCase{"%-05%|%d", {7}, "%|7"},
        PrintCase{"%l%|%d", {7}, "%|7"},
        PrintCase{"%.5%|%d", {7}, "%|7"},
        PrintCase{"%i%p%B%C%S|%d", {7}, "ipBCS|7"},
        PrintCase{"%\x01%\x80%\xff|%d", {7}, "\x01\x80\xff|7"},
        PrintCase{"%-5q|%d", {7}, "q|7"},
        PrintCase{"%*d|%d", {7}, "*d|7"},
        PrintCase{"%+d|%d", {7}, "+d|7"},
        PrintCase{"%#x|%d", {7}, "#x|7"},
        PrintCase{"% d|%d", {7}, " d|7"},
        PrintCase{"%hd|%d", {7}, "hd|7"},
        PrintCase{"%lld|%d", {7}, "ld|7"},
        PrintCase{"%5ld|%d", {7}, "ld|7"},
        PrintCase{"%-l5d|%d", {7}, "l5d|7"},
        PrintCase{"%0-5d|%d", {7}, "-5d|7"},
        PrintCase{"%--5d|%d", {7}, "-5d|7"},
        PrintCase{"%..3d|%d", {7}, ".3d|7"},
        PrintCase{"%5.3.2d|%d", {7}, ".2d|7"},
        // 'l' where it is accepted changes nothing
        PrintCase{"%ld", {42}, "42"},
        PrintCase{"%lx", {-42}, "ffffffd6"},
        PrintCase{"%l05d", {42}, "00042"},
        PrintCase{"%l-5d", {42}, "42   "},
        PrintCase{"%ld %d", {1, 2}, "1 2"},
        // flags and width
        PrintCase{"%5d", {-42}, "  -42"},
        PrintCase{"%05d", {-42}, "-0042"},
        PrintCase{"%-5d", {42}, "42   "},
        PrintCase{"%-05d", {-42}, "-42  "},
        PrintCase{"%00d", {42}, "42"},
        PrintCase{"%005d", {42}, "00042"},
        PrintCase{"%1d", {123}, "123"},
        // the precision is read past
        PrintCase{"%.3d", {42}, "42"},
        PrintCase{"%8.3x", {42}, "      2a"},
        PrintCase{"%.3s", {"hello"}, "hello"},
        PrintCase{"%.s", {"hello"}, "hello"}),
    corvane::test::PlainName());

INSTANTIATE_TEST_SUITE_P(
    Conversions, LpPrintLine,
    testing::Values(
        PrintCase{"%d", {INT32_MIN}, "-2147483648"},
        PrintCase{"%d", {0}, "0"},
        PrintCase{"%u", {-1}, "4294967295"},
        PrintCase{"%o", {-1}, "37777777777"},
        PrintCase{"%b", {-1}, std::string(32, '1')},
        PrintCase{"%b", {5}, "101"},
        PrintCase{"%x %X", {0xabc, 0xabc}, "abc ABC"},
        PrintCase{"%D %O %U", {-9, 8, -1}, "-9 10 4294967295"},
        PrintCase{"%c", {0x12345641u}, "A"},
        PrintCase{"%3c", {'A'}, "  A"},
        PrintCase{"%-3c", {'A'}, "A  "},
        PrintCase{"%03c", {'A'}, "  A"},
        PrintCase{"%0c%c%1c", {'A', 'B', 'C'}, "ABC"},
        PrintCase{"%c", {0xe9}, "\xe9"},
        PrintCase{"%c%1c", {0x100, '\0'}, ""},
        PrintCase{"%2c|%-2c", {'\0', '\0'}, " \0|\0 "s},
        PrintCase{"%8s", {"hello"}, "   hello"},
        PrintCase{"%-8s", {"hello"}, "hello   "},
        PrintCase{"%08s", {"hello"}, "   hello"},
        PrintCase{"%2s", {"hello"}, "hello"},
        PrintCase{"%s|%5s|%-5s|", {"", "", ""}, "|     |     |"},
        PrintCase{"%s", {"\x01\x80\xff"}, "\x01\x80\xff"},
        PrintCase{"%d %d %d %d %d %d %d", {1, 2, 3, 4, 5, 6, 7}, "1 2 3 4 5 6 7"},
        PrintCase{"%q%d%%%c%s%x", {5, 'z', "str", 255}, "q5%zstrff"}),
    corvane::test::PlainName());

// Widths are read modulo 2^32. A wrapped negative width pads nothing, for a
// character field as for numbers and strings.
INSTANTIATE_TEST_SUITE_P(
    WrappedWidth, LpPrintLine,
    testing::Values(
        PrintCase{"%4294967297d", {5}, "5"},
        PrintCase{"%2147483648d", {5}, "5"},
        PrintCase{"%-2147483648d", {5}, "5"},
        PrintCase{"%2147483648s", {"hi"}, "hi"},
        PrintCase{"%4294967297c", {'A'}, "A"},
        PrintCase{"%2147483648c", {'A'}, "A"},
        PrintCase{"%-4294967295c|%d", {'A', 7}, "A|7"},
        PrintCase{"%4294967295c", {'\0'}, ""}),
    corvane::test::PlainName());

// ---- the 256-byte limits ----

struct LimitCase {
    std::string format;
    std::vector<Arg> args;
    size_t printed;
};

void PrintTo(const LimitCase& t, std::ostream* os) { *os << corvane::test::shown(t.format); }

class LpPrintLimit : public LpPrint, public testing::WithParamInterface<LimitCase> {};

TEST_P(LpPrintLimit, PiecesOf256BytesPass) {
    const LimitCase& t = GetParam();
    print(t.format, t.args);
    EXPECT_EQ(printed().size(), t.printed);
    size_t longest = 0;
    for (const OutputCall& c : calls) longest = std::max(longest, c.bytes.size());
    EXPECT_EQ(longest, 256u);
}

const std::string R256(256, 'r');
const std::string R257(257, 'r');
const std::string S256(256, 's');
const std::string S257(257, 's');

INSTANTIATE_TEST_SUITE_P(
    Limits, LpPrintLimit,
    testing::Values(
        LimitCase{R256, {}, 256},
        LimitCase{"x%%" + R256, {}, 258},
        LimitCase{"%256d", {5}, 256},
        LimitCase{"%-256d", {-5}, 256},
        LimitCase{"%256x", {5}, 256},
        LimitCase{"%256b", {5}, 256},
        LimitCase{"%256c", {'A'}, 256},
        LimitCase{"%256s", {"abc"}, 256},
        LimitCase{"%s", {S256}, 256},
        LimitCase{"%256c%256c", {'A', 'B'}, 512},
        LimitCase{R256 + "%256c" + R256, {'A'}, 768}),
    corvane::test::PlainName());

// Every fatal case is preceded by a full left-justified field, so the field
// buffer holds 'A' and 255 spaces: it must hold them still when the machine
// stops, since nothing of the refused field may be written.
struct FatalCase {
    std::string piece;
    std::vector<Arg> args;
    std::vector<std::string> before;  // calls after the first field, ahead of the message
};

void PrintTo(const FatalCase& t, std::ostream* os) { *os << corvane::test::shown(t.piece); }

class LpPrintFatal : public LpPrint, public testing::WithParamInterface<FatalCase> {};

TEST_P(LpPrintFatal, RefusesThePieceAndStops) {
    const FatalCase& t = GetParam();
    std::vector<Arg> args{'A'};
    args.insert(args.end(), t.args.begin(), t.args.end());
    std::string buffer_at_stop;
    corvane::test::on_fatal_stop = [&] { buffer_at_stop.assign(calls.at(1).at, 256); };

    EXPECT_THROW(print("%-256c" + t.piece + "|post", args), FatalStop);

    const std::string first_field = "A" + std::string(255, ' ');
    std::vector<std::string> expected{"", first_field};
    expected.insert(expected.end(), t.before.begin(), t.before.end());
    expected.push_back(FATAL);
    EXPECT_EQ(pieces(), expected);
    EXPECT_EQ(buffer_at_stop, first_field);
}

INSTANTIATE_TEST_SUITE_P(
    Limits, LpPrintFatal,
    testing::Values(
        FatalCase{R257, {}, {}},
        FatalCase{"x%257d", {5}, {"x"}},
        FatalCase{"%0257d", {5}, {""}},
        FatalCase{"%-257d", {5}, {""}},
        FatalCase{"%257u", {5}, {""}},
        FatalCase{"%257X", {5}, {""}},
        FatalCase{"%300x", {5}, {""}},
        FatalCase{"%2147483647d", {5}, {""}},
        FatalCase{"%257c", {'B'}, {""}},
        FatalCase{"%-257c", {'B'}, {""}},
        FatalCase{"%1000c", {'B'}, {""}},
        FatalCase{"%257s", {"abc"}, {""}},
        FatalCase{"%-257s", {"abc"}, {""}},
        FatalCase{"%s", {S257}, {""}},
        FatalCase{"%200s", {S257}, {""}},
        FatalCase{"%-2147483648s", {S257}, {""}}),
    corvane::test::PlainName());

class LpPrintStop : public LpPrint, public testing::WithParamInterface<CallsCase> {};

// What was handed over before stays; the message continues the line; nothing
// follows it, not even the end call, and the stop is reached once.
TEST_P(LpPrintStop, FatalMessageContinuesTheLineAndNothingFollows) {
    const CallsCase& t = GetParam();
    int stops = 0;
    corvane::test::on_fatal_stop = [&] { ++stops; };
    EXPECT_THROW(print(t.format, t.args), FatalStop);
    EXPECT_EQ(stops, 1);
    EXPECT_EQ(pieces(), t.calls);
    for (const OutputCall& c : calls) EXPECT_EQ(c.arg, 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Limits, LpPrintStop,
    testing::Values(
        CallsCase{"pre|%257d|post", {5}, {"pre|", FATAL}},
        CallsCase{"%d" + R257, {5}, {"", "5", FATAL}},
        CallsCase{R256 + "%%" + R257, {}, {R256, "%", FATAL}}),
    corvane::test::PlainName());

}  // namespace
