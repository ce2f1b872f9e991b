// Fuzz target of the router link's frame parser: arbitrary bytes, delivered in
// pieces of a size the first byte chooses. Every frame the parser hands on
// must agree with its own header and every control answer must have its
// table length; a refused stream restarts the parser.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "measlib/kpw/router_link.h"

namespace {

uint32_t Get32(const uint8_t* p) {
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}

struct CheckingSink : QvVrl::RouterFrameParser::Sink {
    void OnRouterControl(uint16_t command, const uint8_t*, uint32_t length) override {
        if (QvVrl::RouterFrameParser::ControlLength(command) != static_cast<int64_t>(length))
            std::abort();
    }
    void OnRouterFrame(const uint8_t* frame, uint32_t length) override {
        if (length < QvVrl::kVrlHeaderSize || length > QvVrl::kMaxRouterFrameLength)
            std::abort();
        if (static_cast<uint64_t>(Get32(frame + 20)) + QvVrl::kVrlHeaderSize != length)
            std::abort();
        volatile uint8_t last = frame[length - 1];
        (void)last;
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0)
        return 0;
    const size_t piece = 1 + data[0] % 97;
    ++data;
    --size;
    QvVrl::RouterFrameParser parser;
    CheckingSink sink;
    for (size_t at = 0; at < size; at += piece) {
        const size_t n = size - at < piece ? size - at : piece;
        if (!parser.Feed(data + at, static_cast<uint32_t>(n), sink))
            parser.Reset();
    }
    return 0;
}
