/*
 * Turns LZMA symbols into range-coded bytes while keeping the same model a decoder keeps. Symbol
 * methods code their flag bits first, then a literal's tree or a length and distance, through
 * bit() and direct_bits(), which hand finished bytes to bytes_ by way of shift_low(). The contents
 * of probs_, state_, reps_ and out_ choose the context of the next bit, so they must change in
 * step with a decoder. finish() comes last and once, since it empties the coder.
 */
#include "stream_writer.h"

#include <cstring>

#include "lzma_decoder.h"

namespace corvane::test {

namespace {
constexpr uint32_t kTop = 1u << 24;
}

StreamWriter::StreamWriter(uint32_t lc, uint32_t lp, uint32_t pb)
    : lc_(lc), lp_(lp), pb_(pb), probs_(lzma_probs_count(lc, lp), 1024) {}

uint32_t StreamWriter::pos_state() const {
    return static_cast<uint32_t>(out_.size()) & ((1u << pb_) - 1);
}

// Takes the top byte off low_ but holds it in cache_, because a later carry may still raise it. A
// byte of 0xFF would pass the carry on, so such bytes are only counted in cache_size_ until the
// carry is settled. With cache_ 0x12, cache_size_ 3 and a carry, the loop writes 0x13, 0x00, 0x00.
void StreamWriter::shift_low() {
    if (static_cast<uint32_t>(low_) < 0xFF000000u || (low_ >> 32) != 0) {
        const uint8_t carry = static_cast<uint8_t>(low_ >> 32);
        uint8_t pending = cache_;
        do {
            bytes_.push_back(static_cast<uint8_t>(pending + carry));
            pending = 0xFF;
        } while (--cache_size_ != 0);
        cache_ = static_cast<uint8_t>(low_ >> 24);
    }
    ++cache_size_;
    low_ = (low_ & 0x00FFFFFF) << 8;
}

// prob is the share of 2048 given to a 0 and moves by a 32nd of the gap: from 1024, a 0 makes it
// 1056 and a 1 makes it 992.
void StreamWriter::bit(uint32_t& prob, uint32_t value) {
    const uint32_t bound = (range_ >> 11) * prob;
    if (value == 0) {
        range_ = bound;
        prob += (2048 - prob) >> 5;
    } else {
        low_ += bound;
        range_ -= bound;
        prob -= prob >> 5;
    }
    last_shifted_ = false;
    while (range_ < kTop) {
        range_ <<= 8;
        shift_low();
        last_shifted_ = true;
    }
}

void StreamWriter::direct_bits(uint32_t value, uint32_t count) {
    while (count-- != 0) {
        range_ >>= 1;
        if ((value >> count) & 1) low_ += range_;
        last_shifted_ = false;
        while (range_ < kTop) {
            range_ <<= 8;
            shift_low();
            last_shifted_ = true;
        }
    }
}

void StreamWriter::tree(uint32_t* base, uint32_t bits, uint32_t value) {
    uint32_t m = 1;
    while (bits-- != 0) {
        const uint32_t b = (value >> bits) & 1;
        bit(base[m], b);
        m = (m << 1) + b;
    }
}

void StreamWriter::reverse_tree(uint32_t* base, uint32_t bits, uint32_t value) {
    uint32_t m = 1;
    for (uint32_t i = 0; i < bits; ++i) {
        const uint32_t b = (value >> i) & 1;
        bit(base[m], b);
        m = (m << 1) + b;
    }
}

void StreamWriter::length(uint32_t* coder, uint32_t code) {
    if (code < 8) {
        bit(coder[kLzmaLenChoice], 0);
        tree(coder + kLzmaLenLow + 8 * pos_state(), 3, code);
    } else if (code < 16) {
        bit(coder[kLzmaLenChoice], 1);
        bit(coder[kLzmaLenChoice2], 0);
        tree(coder + kLzmaLenMid + 8 * pos_state(), 3, code - 8);
    } else {
        bit(coder[kLzmaLenChoice], 1);
        bit(coder[kLzmaLenChoice2], 1);
        tree(coder + kLzmaLenHigh, 8, code - 16);
    }
}

void StreamWriter::distance(uint32_t d, uint32_t len_code) {
    const uint32_t len_state = len_code < 4 ? len_code : 3;
    uint32_t slot = d;
    if (d >= 4) {
        uint32_t top = 31;
        while (((d >> top) & 1) == 0) --top;
        // The slot holds the place of the top bit and the bit below it. For d = 100 (binary
        // 1100100) top is 6 and the slot 13; base is then 96, and the 5 bits left hold 4.
        slot = 2 * top + ((d >> (top - 1)) & 1);
    }
    tree(probs_.data() + kLzmaPosSlot + 64 * len_state, 6, slot);
    if (slot < 4) return;
    const uint32_t bits = (slot >> 1) - 1;
    const uint32_t base = (2 | (slot & 1)) << bits;
    const uint32_t reduced = d - base;
    if (slot < 14) {
        // Tree indices start at 1, hence the extra 1 taken off: slot 4 has base 4, so its first
        // probability sits exactly at kLzmaPosSpecial.
        reverse_tree(probs_.data() + kLzmaPosSpecial + base - slot - 1, bits, reduced);
    } else {
        direct_bits(reduced >> 4, bits - 4);
        reverse_tree(probs_.data() + kLzmaAlign, 4, reduced & 15);
    }
}

void StreamWriter::copy(uint32_t dist, uint32_t len) {
    for (uint32_t i = 0; i < len; ++i) {
        // A distance past the output is a fault the decoder must catch; the
        // byte stands for nothing then.
        out_.push_back(dist <= out_.size() ? out_[out_.size() - dist] : 0);
    }
}

void StreamWriter::literal(uint8_t byte) {
    bit(probs_[kLzmaIsMatch + (state_ << 4) + pos_state()], 0);
    const uint32_t pos = static_cast<uint32_t>(out_.size());
    const uint32_t prev = out_.empty() ? 0 : out_.back();
    uint32_t* coder =
        probs_.data() + kLzmaLiteral + 768 * (((pos & ((1u << lp_) - 1)) << lc_) + (prev >> (8 - lc_)));
    if (state_ >= 7) {
        uint32_t match_byte = reps_[0] <= pos ? out_[pos - reps_[0]] : 0;
        uint32_t symbol = 1;
        uint32_t offset = 0x100;
        for (int i = 7; i >= 0; --i) {
            const uint32_t b = (byte >> i) & 1;
            match_byte <<= 1;
            const uint32_t match_bit = match_byte & offset;
            bit(coder[offset + match_bit + symbol], b);
            symbol = (symbol << 1) + b;
            // Once a coded bit differs from the match byte's bit, offset becomes 0 and the
            // remaining bits use the plain tree.
            offset &= b ? match_bit : ~match_bit;
        }
    } else {
        tree(coder, 8, byte);
    }
    out_.push_back(byte);
    // After a match, literals lead the state through 7, 4, 1, 0.
    state_ = state_ < 4 ? 0 : state_ < 10 ? state_ - 3 : state_ - 6;
}

void StreamWriter::literals(const char* text) {
    for (size_t i = 0; i < std::strlen(text); ++i) literal(static_cast<uint8_t>(text[i]));
}

void StreamWriter::match(uint32_t dist, uint32_t len) {
    bit(probs_[kLzmaIsMatch + (state_ << 4) + pos_state()], 1);
    bit(probs_[kLzmaIsRep + state_], 0);
    reps_[3] = reps_[2];
    reps_[2] = reps_[1];
    reps_[1] = reps_[0];
    reps_[0] = dist;
    const uint32_t next_state = state_ < 7 ? 7 : 10;
    length(probs_.data() + kLzmaMatchLen, len - 2);
    distance(dist - 1, len - 2);
    state_ = next_state;
    // The copy comes last: length() needs the output size from before the match for its position
    // bits.
    copy(dist, len);
}

// A match in form, with a distance less one of all ones: slot 63, 26 direct ones, align 15. It
// leaves out_, state_ and reps_ alone.
void StreamWriter::end_marker(uint32_t len) {
    bit(probs_[kLzmaIsMatch + (state_ << 4) + pos_state()], 1);
    bit(probs_[kLzmaIsRep + state_], 0);
    length(probs_.data() + kLzmaMatchLen, len - 2);
    distance(0xFFFFFFFF, len - 2);
}

void StreamWriter::short_rep() {
    bit(probs_[kLzmaIsMatch + (state_ << 4) + pos_state()], 1);
    bit(probs_[kLzmaIsRep + state_], 1);
    bit(probs_[kLzmaIsRepG0 + state_], 0);
    bit(probs_[kLzmaIsRep0Long + (state_ << 4) + pos_state()], 0);
    state_ = state_ < 7 ? 9 : 11;
    copy(reps_[0], 1);
}

void StreamWriter::rep(int kind, uint32_t len) {
    bit(probs_[kLzmaIsMatch + (state_ << 4) + pos_state()], 1);
    bit(probs_[kLzmaIsRep + state_], 1);
    if (kind == 0) {
        bit(probs_[kLzmaIsRepG0 + state_], 0);
        bit(probs_[kLzmaIsRep0Long + (state_ << 4) + pos_state()], 1);
    } else {
        bit(probs_[kLzmaIsRepG0 + state_], 1);
        if (kind == 1) {
            bit(probs_[kLzmaIsRepG1 + state_], 0);
        } else {
            bit(probs_[kLzmaIsRepG1 + state_], 1);
            bit(probs_[kLzmaIsRepG2 + state_], kind == 2 ? 0 : 1);
        }
        const uint32_t d = reps_[kind];
        // Moves the chosen distance to the front: kind 2 turns 5, 6, 7, 8 into 7, 5, 6, 8.
        for (int i = kind; i > 0; --i) reps_[i] = reps_[i - 1];
        reps_[0] = d;
    }
    state_ = state_ < 7 ? 8 : 11;
    length(probs_.data() + kLzmaRepLen, len - 2);
    copy(reps_[0], len);
}

std::vector<uint8_t> StreamWriter::finish() {
    // One shift for the held byte and four for the 32 bits of low_; by the fifth, low_ is 0, so no
    // data byte stays pending.
    for (int i = 0; i < 5; ++i) shift_low();
    return bytes_;
}

}  // namespace corvane::test
