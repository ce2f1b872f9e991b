/*
 * Answers the requests of the two PubSub ports. Each Handle picks a branch by command, then checks
 * group, offset and data, and either fails with the code of the first check that does not hold or
 * fills the answer. Both services refer to one PubSubDriverModel: the system port only reads its
 * fixed config, while the driver port also changes the state through Update and reads it back as a
 * copy through State. Prepare, commit, configuration and key writes are accepted in any order; the
 * first two are merely counted.
 */
#include "pubsub_driver_internal.h"

#include "runtime/proto/errors.h"

namespace qvrt::sim {

namespace kpw = proto::kpw;
namespace err = proto::err;
using proto::VrlHeader;

namespace {

constexpr std::uint32_t kDriverObjectsGroup = 0x112;
constexpr std::uint32_t kDriverObjectsQuestion = 0x03130001;
constexpr std::uint32_t kObjectNetIdOffset = 0x03000028;
constexpr std::uint32_t kObjectNamespacesOffset = 0x0313000C;

constexpr std::uint32_t kModeGroup = 0x8000000A;
constexpr std::uint32_t kFeatureGroup = 0x80000008;
constexpr std::uint32_t kPrepareGroup = 0x80010006;
constexpr std::uint32_t kCommitGroup = 0x80010007;
constexpr std::uint32_t kConfigurationGroup = 0x8000000D;
constexpr std::uint32_t kSecurityKeyGroup = 0x80010005;
constexpr std::size_t kFeatureBlockSize = 20;

// An OPC UA binary String array: Int32 count, then Int32 length and UTF-8
// bytes per string.
proto::Bytes EncodeStringArray(const std::vector<std::string>& texts) {
  // The writer and the direct insert append to the same buffer in turn. {"ab"} gives 4 + 4 + 2 =
  // 10 bytes; an empty list gives just the four-byte count 0.
  proto::Bytes out;
  proto::Writer w(out);
  w.U32(static_cast<std::uint32_t>(texts.size()));
  for (const auto& t : texts) {
    w.U32(static_cast<std::uint32_t>(t.size()));
    out.insert(out.end(), t.begin(), t.end());
  }
  return out;
}

}  // namespace

// Reads the fields strictly in wire order and gives up at the first one that does not fit. With
// one key of 32 bytes and the group "G", a message takes 4 + 4 + 8 + 8 + 4 + 2 + 4 + 32 = 66
// bytes.
std::optional<PubSubKeyMessage> DecodePubSubKeyMessage(proto::ByteView data) {
  proto::Reader r(data);
  std::uint32_t count = 0, groupLength = 0;
  PubSubKeyMessage m;
  if (!r.U32(count) || (count != 1 && count != 2)) return std::nullopt;
  if (!r.U32(m.tokenId) || !r.U64(m.timeToNextKeyMs) || !r.U64(m.keyLifetimeMs) || !r.U32(groupLength))
    return std::nullopt;
  proto::ByteView group;
  // The zero length is ruled out first because back() needs at least one byte. The length includes
  // the terminating zero: "abc" arrives with length 4 and is stored as 3 characters.
  if (groupLength == 0 || !r.Take(groupLength, group) || group.back() != 0) return std::nullopt;
  m.securityGroupId.assign(reinterpret_cast<const char*>(group.data()), groupLength - 1);
  // A zero inside the name would make it read differently as a C string and as a counted string.
  if (m.securityGroupId.find('\0') != std::string::npos) return std::nullopt;
  for (std::uint32_t k = 0; k < count; ++k) {
    std::uint32_t keyLength = 0;
    proto::ByteView key;
    if (!r.U32(keyLength) || !r.Take(keyLength, key)) return std::nullopt;
    // The view points into the request data, so the key bytes are copied to let the message
    // outlive it.
    m.keys.emplace_back(key.begin(), key.end());
  }
  // Left-over bytes mean the count and the content disagree, for example count 1 followed by two
  // keys.
  if (!r.AtEnd()) return std::nullopt;
  return m;
}

void PubSubSystemService::Handle(const VrlHeader&, const kpw::Request& q, Answer& a) {
  switch (q.command) {
    case kpw::kReadWrite:
      // The question for the driver objects: answered with their ids.
      if (q.group != kDriverObjectsGroup) {
        Fail(a, q.command, err::kInvalidGroup);
      } else if (q.offset != 0) {
        Fail(a, q.command, err::kInvalidOffset);
      } else if (q.data.size() != 4 || proto::GetU32(q.data.data()) != kDriverObjectsQuestion) {
        Fail(a, q.command, err::kInvalidData);
      } else {
        std::uint8_t id[4];
        proto::PutU32(id, model_.config().objectId);
        ReplyRead(a, q, proto::ByteView(id, 4));
      }
      return;
    case kpw::kRead:
      // The object id handed out by the ReadWrite branch serves as the group here, so a client
      // asks for it first.
      if (q.group != model_.config().objectId) {
        Fail(a, q.command, err::kInvalidGroup);
      } else if (q.offset == kObjectNetIdOffset) {
        const auto& b = address_.netId.b;
        ReplyRead(a, q, proto::ByteView(b.data(), b.size()));
      } else if (q.offset == kObjectNamespacesOffset) {
        proto::Bytes array = EncodeStringArray(model_.config().namespaces);
        ReplyRead(a, q, array);
      } else {
        Fail(a, q.command, err::kInvalidOffset);
      }
      return;
    default: Fail(a, q.command, err::kNotSupported);
  }
}

void PubSubDriverService::Handle(const VrlHeader&, const kpw::Request& q, Answer& a) {
  switch (q.command) {
    case kpw::kReadDeviceInfo: a.body = kpw::EncodeDeviceInfoResponse(0, 1, 0, 1, "QvPubSubDriver"); return;
    case kpw::kReadState: a.body = kpw::EncodeReadStateResponse(0, kpw::kStateRun, 0); return;
    case kpw::kRead:
      // Limited to the known groups, so an unknown group gets kInvalidGroup whatever its offset.
      // The write branch tests the offset first and answers kInvalidOffset in that case.
      if (q.offset != 0 && (q.group == kModeGroup || q.group == kFeatureGroup || q.group == kConfigurationGroup)) {
        Fail(a, q.command, err::kInvalidOffset);
        return;
      }
      if (q.group == kModeGroup) {
        std::uint8_t mode = model_.config().mode;
        ReplyRead(a, q, proto::ByteView(&mode, 1));
      } else if (q.group == kFeatureGroup) {
        // Feature settings and network interface: first byte 1 (UADP over
        // UDP), then the loopback interface's address.
        std::uint8_t block[kFeatureBlockSize] = {1, 0, 0, 0, 127, 0, 0, 1};
        ReplyRead(a, q, proto::ByteView(block, sizeof block));
      } else if (q.group == kConfigurationGroup) {
        // A copy taken under the model's lock, so a write arriving meanwhile cannot change the
        // bytes being sent.
        PubSubDriverState s = model_.State();
        if (!s.hasConfiguration) {
          Fail(a, q.command, err::kNotFound);
        } else {
          ReplyRead(a, q, s.configuration);
        }
      } else {
        Fail(a, q.command, err::kInvalidGroup);
      }
      return;
    case kpw::kWrite:
      if (q.offset != 0) {
        Fail(a, q.command, err::kInvalidOffset);
      } else if (q.group == kPrepareGroup || q.group == kCommitGroup) {
        // The lambda runs with the model's mutex held, so it must not call State or Update itself.
        model_.Update(
            [&](PubSubDriverState& s) { ++(q.group == kPrepareGroup ? s.prepareCommands : s.commitCommands); });
        a.body = kpw::EncodeResultResponse(0);
      } else if (q.group == kConfigurationGroup) {
        // Tested before the size, so in another mode even an empty write gets kNotPermitted.
        // Reading the configuration does not depend on the mode.
        if (model_.config().mode != 1) {
          Fail(a, q.command, err::kNotPermitted);
        } else if (q.data.empty() || q.data.size() > kPubSubMaxConfiguration) {
          Fail(a, q.command, err::kInvalidSize);
        } else {
          // Bytes, flag and counter change under one lock, so a reader never sees the flag without
          // its configuration.
          model_.Update([&](PubSubDriverState& s) {
            s.configuration.assign(q.data.begin(), q.data.end());
            s.hasConfiguration = true;
            ++s.configurationWrites;
          });
          a.body = kpw::EncodeResultResponse(0);
        }
      } else if (q.group == kSecurityKeyGroup) {
        // Decoded before the lock is taken; a malformed message leaves the state untouched.
        auto m = DecodePubSubKeyMessage(q.data);
        if (!m) {
          Fail(a, q.command, err::kInvalidData);
        } else {
          model_.Update([&](PubSubDriverState& s) {
            s.keyMessages.push_back(std::move(*m));
            // Keeps the newest 1000: the 1001st message pushes out the oldest, at the front.
            if (s.keyMessages.size() > 1000) s.keyMessages.erase(s.keyMessages.begin());
          });
          a.body = kpw::EncodeResultResponse(0);
        }
      } else {
        Fail(a, q.command, err::kInvalidGroup);
      }
      return;
    default: Fail(a, q.command, err::kNotSupported);
  }
}

}  // namespace qvrt::sim
