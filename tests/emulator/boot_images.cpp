#include "boot_images.h"

#include <lzma.h>

#include <stdexcept>

#include "loader_link.h"

namespace corvane::emu {

std::vector<uint8_t> lzma_stream(std::span<const uint8_t> kernel, const StreamOptions& o) {
    lzma_options_lzma opt{};  // the preset leaves the LZMA1EXT fields alone
    if (lzma_lzma_preset(&opt, 6)) throw std::runtime_error("lzma preset");
    opt.lc = o.lc, opt.lp = o.lp, opt.pb = o.pb, opt.dict_size = o.dict_size;
    lzma_filter filters[] = {{o.end_marker ? LZMA_FILTER_LZMA1 : LZMA_FILTER_LZMA1EXT, &opt},
                             {LZMA_VLI_UNKNOWN, nullptr}};
    std::vector<uint8_t> out(13 + kernel.size() + kernel.size() / 2 + 4096);
    out[0] = uint8_t((o.pb * 5 + o.lp) * 9 + o.lc);
    for (int i = 0; i < 4; ++i) out[1 + i] = uint8_t(o.dict_size >> 8 * i);
    const uint64_t size = o.end_marker ? ~uint64_t(0) : kernel.size();
    for (int i = 0; i < 8; ++i) out[5 + i] = uint8_t(size >> 8 * i);
    size_t pos = 13;
    if (lzma_raw_buffer_encode(filters, nullptr, kernel.data(), kernel.size(), out.data(), &pos, out.size()) !=
        LZMA_OK)
        throw std::runtime_error("lzma_raw_buffer_encode failed");
    out.resize(pos);
    return out;
}

LoaderImage link_image(const std::vector<uint8_t>& stream, std::optional<uint32_t> load_addr) {
    LinkRequest req;
    req.stream = stream;
    req.load_addr = load_addr;
    LinkedLoader linked = link_loader(LoaderFiles::from_build(), req);
    return {std::move(linked.raw), std::move(linked.symbols)};
}

}  // namespace corvane::emu
