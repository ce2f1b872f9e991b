// libFuzzer target: router link frames as either side receives them, fed in
// chunks whose sizes come from the input, and every decoder behind them.
#include <cstddef>
#include <cstdint>

#include "runtime/proto/kpw.h"
#include "runtime/proto/link_frame.h"
#include "runtime/proto/records.h"
#include "runtime/proto/sum.h"
#include "runtime/proto/upload.h"

using namespace qvrt::proto;

namespace {

void DecodeBody(const Bytes& vrl) {
  auto header = DecodeVrlCommand(vrl);
  if (!header) return;
  ByteView data = ByteView(vrl).subspan(kVrlHeaderSize);
  if (header->IsResponse()) {
    kpw::DecodeResponse(header->command, header->error, data);
    return;
  }
  auto req = kpw::DecodeRequest(header->command, data);
  if (!req) return;
  kpw::ForEachNotificationSample(req->data, [](std::uint64_t, std::uint32_t, ByteView) {});
  sum::DecodeRead(req->offset & 0xFFFF, req->data);
  sum::DecodeWrite(req->offset & 0xFFFF, req->data);
  sum::DecodeReadWrite(req->offset & 0xFFFF, req->data);
  upload::ParseSymbolEntry(req->data);
  upload::ParseDataTypeEntry(req->data);
  upload::SplitEntries(req->data);
  DecodeRouteRecord(req->data);
  DecodeLogRecord(req->data);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  std::size_t chunk = (data[0] % 16) + 1;
  LinkRole role = (data[0] & 0x80) ? LinkRole::kRouter : LinkRole::kClient;
  LinkFrameParser parser(role, 1u << 20);
  ByteView input(data + 1, size - 1);
  for (std::size_t pos = 0; pos < input.size(); pos += chunk) {
    auto err = parser.Feed(input.subspan(pos, std::min(chunk, input.size() - pos)), [](LinkFrame&& f) {
      if (f.command == 0) DecodeBody(f.body);
    });
    if (err != LinkParseError::kNone) break;
  }
  return 0;
}
