/*
 * Turns the linked test kernel into an image of a chosen size and reads back the report it prints.
 * The build's ELF file gives the raw bytes, the load address and the room; padding checks the size
 * against them, appends payload and stores the size and CRC that the running kernel checks itself
 * by. The parser's pattern comes from the same field lists the kernel prints from.
 */
#include "test_kernel.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <iterator>
#include <regex>
#include <stdexcept>

#include "big_endian.h"
#include "elf_reader.h"
#include "image_check.h"
#include "file_io.h"
#include "report_fields.h"
#include "payload.h"
#include "test_kernel_paths.h"

namespace corvane {

LinkedTestKernel linked_test_kernel(const std::string& profile) {
    const std::string path = std::string(CORVANE_TEST_KERNEL_DIR) + "/testkernel-" + profile + ".elf";
    if (!std::filesystem::exists(path))
        throw std::runtime_error("no test kernel for profile '" + profile + "' (" + path + ")");
    ElfReader elf(read_whole_file(path));
    auto text = elf.section(".text");
    if (!text) throw std::runtime_error(path + " has no .text");
    auto bytes = elf.contents(*text);
    LinkedTestKernel k;
    k.raw.assign(bytes.begin(), bytes.end());
    k.load_addr = elf.symbol("image_load_addr");
    k.room = elf.symbol("image_link_addr") - k.load_addr;
    return k;
}

std::vector<uint8_t> pad_test_kernel(const LinkedTestKernel& kernel, size_t size) {
    const auto& raw = kernel.raw;
    // A raw image too short for the header is refused before its bytes are compared.
    if (raw.size() < testkernel::kHeaderEnd ||
        !std::equal(std::begin(testkernel::kMagic), std::end(testkernel::kMagic),
                    raw.begin() + testkernel::kHeaderOffset))
        throw std::invalid_argument("not a test kernel: no header at offset 8");
    if (size < raw.size())
        throw std::invalid_argument("size " + std::to_string(size) + " is below the test kernel's own " +
                                    std::to_string(raw.size()) + " bytes");
    if (size > kernel.room)
        throw std::invalid_argument("size " + std::to_string(size) + " is above the kernel's room of " +
                                    std::to_string(kernel.room) + " bytes");
    std::vector<uint8_t> image = raw;
    // At the linked size no payload is made: make_payload throws on an empty library folder even
    // for zero bytes.
    if (size > raw.size()) {
        auto padding = make_payload(size - raw.size());
        image.insert(image.end(), padding.begin(), padding.end());
    }
    // image_crc counts the size and CRC words as zero, so the stored CRC does not depend on
    // itself.
    uint32_t table[256];
    testkernel::crc32_make_table(table);
    store_be32(&image[testkernel::kSizeOffset], uint32_t(size));
    store_be32(&image[testkernel::kExpectedOffset], testkernel::image_crc(table, image.data(), size));
    return image;
}

std::vector<uint8_t> make_test_kernel(const std::string& profile, size_t size) {
    return pad_test_kernel(linked_test_kernel(profile), size);
}

std::optional<TestKernelReport> parse_test_kernel_report(const std::string& text) {
    // The fields in the order and the lines of the report; each is "name=" and
    // eight lower-case hex digits, followed by the separator shown here.
    static const std::string layout = std::string(testkernel::kEntryFields) + testkernel::kImageFields;
    static const std::regex name("\\w+");
    static const std::vector<std::string> names(
        std::sregex_token_iterator(layout.begin(), layout.end(), name), std::sregex_token_iterator());
    // "$&" is the matched name, so "a0 a1" becomes two groups of eight digits with the one space
    // between them kept literal.
    static const std::regex format("corvane test kernel\n" +
                                   std::regex_replace(layout, name, "$&=([0-9a-f]{8})") +
                                   "result=(ok|bad)\n");
    std::smatch m;
    // match_continuous pins the match to the start of text but lets more text follow.
    if (!std::regex_search(text, m, format, std::regex_constants::match_continuous)) return std::nullopt;
    TestKernelReport report;
    // Group 0 is the whole report, so field i is group i + 1; after 25 entry and 3 image fields,
    // the result is group 29.
    for (size_t i = 0; i < names.size(); i++) report.fields[names[i]] = uint32_t(std::stoul(m[i + 1], nullptr, 16));
    report.ok = m[names.size() + 1] == "ok";
    report.length = size_t(m.length(0));
    return report;
}

}  // namespace corvane
