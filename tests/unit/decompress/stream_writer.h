// A symbol-level LZMA stream writer for the tests: the exact inverse of the
// decoder's steps, so a test names the symbols (literals, matches, reps, end
// markers) and gets the exact range-coded bytes that decode to them. It keeps
// the output that the symbols stand for, for matched literals and for checks.
// It writes whatever it is told, invalid symbols included (a short rep first,
// a distance past the output), so tests can build the faults they need.
#pragma once

#include <cstdint>
#include <vector>

namespace corvane::test {

class StreamWriter {
public:
    StreamWriter(uint32_t lc, uint32_t lp, uint32_t pb);

    void literal(uint8_t byte);
    void literals(const char* text);
    // A new match; distance from 1.
    void match(uint32_t distance, uint32_t length);
    void short_rep();
    // A rep match of kind 0 (rep0 long) to 3 (rep3).
    void rep(int kind, uint32_t length);
    // The end marker, its length coded as `length` (2 to 273).
    void end_marker(uint32_t length = 2);

    // Flushes the range encoder; the writer is done after this.
    std::vector<uint8_t> finish();

    // The bytes the symbols written so far stand for.
    const std::vector<uint8_t>& output() const { return out_; }
    // True when the last bit left the range below 2^24, so that a decoder still
    // owes one normalisation after it.
    bool normalisation_due() const { return last_shifted_; }
    // The distances rep0 to rep3 as a decoder holds them now.
    uint32_t distance_of(int kind) const { return reps_[kind]; }

private:
    void bit(uint32_t& prob, uint32_t value);
    void direct_bits(uint32_t value, uint32_t count);
    void tree(uint32_t* base, uint32_t bits, uint32_t value);
    void reverse_tree(uint32_t* base, uint32_t bits, uint32_t value);
    void length(uint32_t* coder, uint32_t length);
    void distance(uint32_t distance_minus_one, uint32_t length);
    void copy(uint32_t distance, uint32_t length);
    void shift_low();
    uint32_t pos_state() const;

    uint32_t lc_, lp_, pb_;
    std::vector<uint32_t> probs_;
    uint32_t state_ = 0;
    uint32_t reps_[4] = {1, 1, 1, 1};
    std::vector<uint8_t> out_;

    uint64_t low_ = 0;
    uint32_t range_ = 0xFFFFFFFF;
    uint8_t cache_ = 0;
    uint64_t cache_size_ = 1;
    bool last_shifted_ = false;
    std::vector<uint8_t> bytes_;
};

}  // namespace corvane::test
