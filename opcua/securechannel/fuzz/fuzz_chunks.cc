// libFuzzer target: arbitrary chunk sequences into the secure channel's
// chunk assembler and request decoding. The input is split at "|#|" into
// chunks; each gets a valid 8-byte header size so the content is what varies.
#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "opcua/securechannel/uasecurechannel.h"

namespace {
class NullHandler : public UaSecureChannel::ServiceHandler {
 public:
  void onRequest(const std::shared_ptr<UaSecureChannel::SecureChannel>&, OpcUa_UInt32,
                 UaSecureChannel::EncodeableHolder) override {}
};
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  int fds[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0) return 0;
  ::close(fds[1]);  // answers go nowhere: sends fail and mark the connection closed
  static NullHandler handler;
  UaSecureChannel::ChannelLimits limits;
  limits.encoding.maxArrayLength = 4096;
  limits.encoding.maxStringLength = 65536;
  // Half of the inputs decode every request whole, as after a session's
  // activation; the others only what a client without a session may send.
  limits.headerOnlyBeforeSession = size % 2 == 0;
  UaSecureChannel::ChannelManager manager(&handler, limits);
  auto connection = std::make_shared<UaTransport::Connection>(fds[0], 1, "fuzz");
  std::size_t start = 0;
  while (start <= size) {
    const std::uint8_t* sep = nullptr;
    for (std::size_t i = start; i + 3 <= size; ++i)
      if (std::memcmp(data + i, "|#|", 3) == 0) {
        sep = data + i;
        break;
      }
    std::size_t end = sep ? static_cast<std::size_t>(sep - data) : size;
    std::vector<std::uint8_t> chunk(data + start, data + end);
    if (chunk.size() >= 12) {
      auto n = static_cast<std::uint32_t>(chunk.size());
      for (int i = 0; i < 4; ++i) chunk[4 + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(n >> (8 * i));
      manager.onChunk(connection, chunk.data(), chunk.size());
    }
    if (!sep) break;
    start = end + 3;
  }
  manager.onClosed(connection);
  return 0;
}
