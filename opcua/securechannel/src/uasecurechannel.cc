/*
 * Turns the chunks arriving on a transport connection into decoded service requests for a handler,
 * and the handler's answers back into numbered, signed or encrypted chunks. The manager creates a
 * channel on a connection's first OPN chunk and passes it each later chunk; the channel checks
 * token and sequence number, assembles the request, decodes it and calls the handler. One lock per
 * channel guards its tokens, sequence numbers and half-received requests, and it is released
 * before a request is decoded and handled, so the handler can answer from within its call. Memory
 * for half-received requests is counted per channel and in a budget the manager's channels share.
 * Once a second a housekeeping thread closes channels whose token has expired.
 */
#include "opcua/securechannel/uasecurechannel.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <exception>
#include <random>
#include <sys/mman.h>
#include <unistd.h>
#include <utility>

#include "opcua/base/uatrace.h"

namespace UaSecureChannel {

namespace {

// Message type (3 bytes), chunk kind (1 byte) and chunk size (4 bytes). With the fields below,
// kSymmetricOverhead comes to 8 + 4 + 4 + 8 = 24 bytes, which is what writeHeader in sendMessage
// fills.
constexpr std::size_t kHeaderSize = 8;
// Header, channel id, token id, sequence number, request id.
constexpr std::size_t kSymmetricOverhead = kHeaderSize + 4 + 4 + 8;

// Reads byte by byte, so neither the host's byte order nor the alignment of p matters: 01 02 00 00
// gives 1 + 2 * 256 = 513. The caller makes sure that four bytes are there.
OpcUa_UInt32 le32(const OpcUa_Byte* p) {
  return static_cast<OpcUa_UInt32>(p[0]) | (static_cast<OpcUa_UInt32>(p[1]) << 8) |
         (static_cast<OpcUa_UInt32>(p[2]) << 16) | (static_cast<OpcUa_UInt32>(p[3]) << 24);
}
// The counterpart of le32: the lowest byte goes out first.
void put32(std::vector<OpcUa_Byte>& v, OpcUa_UInt32 x) {
  for (int i = 0; i < 4; ++i) v.push_back(static_cast<OpcUa_Byte>(x >> (8 * i)));
}

// Encodes type id + structure.
OpcUa_StatusCode encodeBody(const OpcUa_EncodeableType* type, const void* object, std::vector<OpcUa_Byte>& out,
                            const UaStack::EncodingLimits& limits) {
  // The type id in front of the structure is what onChunk and onOpen look up on the way in. After
  // the initialization only the numeric identifier has to be set, as the id is numeric and in
  // namespace 0.
  UaStack::Encoder enc(out, limits);
  OpcUa_NodeId id;
  OpcUa_NodeId_Initialize(&id);
  id.Identifier.Numeric = type->BinaryEncodingTypeId;
  enc.writeNodeId(id);
  return enc.writeEncodeable(type, object);
}

// The buffer a response is encoded into: each thread keeps one and reuses
// it, so answering costs no allocation for the encoding. One that grew
// beyond kKeptResponseBuffer for a large response is not kept (every
// connection has a thread: what they keep stays small); a nested use gets a
// fresh one.
constexpr std::size_t kKeptResponseBuffer = 64 * 1024;
thread_local std::vector<OpcUa_Byte> t_responseBuffer;

// Messages from this size on are counted in LargeMessageBytes.
constexpr std::size_t kLargeMessage = 1024 * 1024;
// Only a running total that orders no other memory, so relaxed access is enough.
std::atomic<std::uint64_t> g_largeMessageBytes{0};
void noteMessageSize(std::size_t bytes) {
  if (bytes >= kLargeMessage) g_largeMessageBytes.fetch_add(bytes, std::memory_order_relaxed);
}

// Moves the thread's buffer out on construction and puts it back on destruction. A nested use,
// such as sendResponse falling back to sendServiceFault while its own buffer is alive, finds the
// thread's buffer empty and allocates its own.
struct ResponseEncodeBuffer {
  std::vector<OpcUa_Byte> bytes;
  ResponseEncodeBuffer() : bytes(std::move(t_responseBuffer)) { bytes.clear(); }
  ~ResponseEncodeBuffer() {
    noteMessageSize(bytes.size());
    // Of two nested buffers the larger one stays: if the inner one left 200 bytes behind and the
    // outer one holds 32 KiB, the outer one replaces it. A capacity of exactly 64 KiB is still
    // kept.
    if (bytes.capacity() > kKeptResponseBuffer || bytes.capacity() <= t_responseBuffer.capacity()) return;
    bytes.clear();
    t_responseBuffer = std::move(bytes);
  }
  ResponseEncodeBuffer(const ResponseEncodeBuffer&) = delete;
  ResponseEncodeBuffer& operator=(const ResponseEncodeBuffer&) = delete;
};

}  // namespace

// Adds up encode buffers and requests put together from several chunks. A request that arrives in
// one chunk is never assembled and is not counted.
std::uint64_t LargeMessageBytes() { return g_largeMessageBytes.load(std::memory_order_relaxed); }

// ---------------------------------------------------------------- structures
namespace {

// The services a client may call before it has activated a session.
bool allowedWithoutSession(const OpcUa_EncodeableType* type) {
  // Types are compared by the address of their descriptor, so the pointer passed in has to be that
  // of the same global object, not of a copy.
  static const OpcUa_EncodeableType* const kAllowed[] = {
      &OpcUa_GetEndpointsRequest_EncodeableType,
      &OpcUa_FindServersRequest_EncodeableType,
      &OpcUa_FindServersOnNetworkRequest_EncodeableType,
      &OpcUa_RegisterServerRequest_EncodeableType,
      &OpcUa_RegisterServer2Request_EncodeableType,
      &OpcUa_CreateSessionRequest_EncodeableType,
      &OpcUa_ActivateSessionRequest_EncodeableType,
      &OpcUa_CloseSessionRequest_EncodeableType,
      &OpcUa_CancelRequest_EncodeableType,
  };
  for (const OpcUa_EncodeableType* t : kAllowed)
    if (t == type) return true;
  return false;
}

// The memory of structures a thread released, cleared, for its next ones.
struct KeptEncodeables {
  // At most this many structures stay behind per thread. A slot is free when its object is null;
  // its type is then stale and means nothing.
  static constexpr std::size_t kSlots = 4;
  struct Slot {
    const OpcUa_EncodeableType* type = nullptr;
    void* object = nullptr;
  } slots[kSlots];
  std::size_t next = 0;  // the slot given up when all are taken
  bool gone = false;     // the thread is ending: nothing more is kept
  KeptEncodeables() = default;
  KeptEncodeables(const KeptEncodeables&) = delete;
  KeptEncodeables& operator=(const KeptEncodeables&) = delete;
  ~KeptEncodeables() {
    gone = true;
    for (Slot& k : slots) OpcUa_Memory_Free(std::exchange(k.object, nullptr));
  }
};
thread_local KeptEncodeables t_keptEncodeables;

}  // namespace

// Takes a kept structure of exactly this type before allocating a new one. The holder may end up
// with a null object when the allocation fails, so callers check get().
EncodeableHolder EncodeableHolder::create(const OpcUa_EncodeableType* type) {
  for (KeptEncodeables::Slot& k : t_keptEncodeables.slots) {
    if (k.object && k.type == type) {
      void* object = std::exchange(k.object, nullptr);
      // The kept object was cleared when it was released; this gives it the same starting values
      // as a newly created one.
      OpcUa_EncodeableObject_Initialize(type, object);
      return EncodeableHolder(type, object);
    }
  }
  return EncodeableHolder(type, OpcUa_EncodeableObject_Create(type));
}

// Clears the contents with the function the holder was given, or with the type's general one, then
// keeps the bare memory for a later create() on this thread. The memory therefore goes to the
// thread that releases it, which need not be the one that created it.
void EncodeableHolder::release(const OpcUa_EncodeableType* type, void* object, void (*clear)(void*)) {
  if (clear)
    clear(object);
  else
    OpcUa_EncodeableObject_Clear(type, object);
  KeptEncodeables& kept = t_keptEncodeables;
  if (kept.gone) {
    OpcUa_Memory_Free(object);
    return;
  }
  KeptEncodeables::Slot* slot = nullptr;
  // The loop runs to the end, so the last free slot is taken: with slots 0 and 2 free, it is slot
  // 2.
  for (KeptEncodeables::Slot& k : kept.slots)
    if (!k.object) slot = &k;
  if (!slot) {
    // With every slot taken they are given up in turn (0, 1, 2, 3, 0 and so on), so a type that is
    // no longer used cannot hold its slot for good.
    slot = &kept.slots[kept.next];
    kept.next = (kept.next + 1) % KeptEncodeables::kSlots;
    OpcUa_Memory_Free(slot->object);
  }
  *slot = {type, object};
}

// ---------------------------------------------------------------- RequestBuffer
RequestBuffer::RequestBuffer(RequestBuffer&& o) noexcept
    : m_data(o.m_data), m_size(o.m_size), m_committed(o.m_committed), m_mapped(o.m_mapped) {
  // The source forgets the mapping, otherwise both objects would unmap the same range.
  o.m_data = nullptr;
  o.m_size = o.m_committed = o.m_mapped = 0;
}

RequestBuffer& RequestBuffer::operator=(RequestBuffer&& o) noexcept {
  if (this != &o) {
    // The range held so far has to be unmapped before its address is overwritten. The
    // self-assignment test above keeps this from destroying the data that is to be moved.
    release();
    m_data = o.m_data;
    m_size = o.m_size;
    m_committed = o.m_committed;
    m_mapped = o.m_mapped;
    o.m_data = nullptr;
    o.m_size = o.m_committed = o.m_mapped = 0;
  }
  return *this;
}

std::size_t RequestBuffer::pageSize() {
  // Asked of the system once per process. If it gives no answer, 4096 is used.
  static const std::size_t size = [] {
    long p = ::sysconf(_SC_PAGESIZE);
    return p > 0 ? static_cast<std::size_t>(p) : std::size_t{4096};
  }();
  return size;
}

// Makes the first bytes of the buffer writable, in whole pages. With 4096-byte pages, a limit of
// 100000 and 5000 bytes wanted, the first call maps 102400 bytes of address space and commits
// 8192. Later calls commit more in place, so the data never moves and is never copied as the
// request grows.
bool RequestBuffer::reserve(std::size_t bytes, std::size_t limit) {
  if (bytes <= m_committed) return true;
  const std::size_t page = pageSize();
  if (!m_data) {
    // The whole range the request may grow to is kept without memory
    // behind it; pages are committed as the request grows.
    const std::size_t range = (std::max(limit, bytes) + page - 1) / page * page;
    void* p = ::mmap(nullptr, range, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) return false;
    m_data = static_cast<OpcUa_Byte*>(p);
    m_mapped = range;
  }
  const std::size_t size = (bytes + page - 1) / page * page;
  // The range was fixed by the first call that mapped it; a larger limit in a later call does not
  // extend it.
  if (size > m_mapped) return false;
  // Only the pages not yet committed change their protection. On failure m_committed stays as it
  // was, so what has been received remains usable.
  if (::mprotect(m_data + m_committed, size - m_committed, PROT_READ | PROT_WRITE) != 0) return false;
  m_committed = size;
  return true;
}

// Does not check for room: reserve() must have succeeded for the current size plus length before.
// The test for zero also keeps memcpy away from the null pointer of a buffer that was never
// reserved.
void RequestBuffer::append(const OpcUa_Byte* data, std::size_t length) {
  if (length == 0) return;
  std::memcpy(m_data + m_size, data, length);
  m_size += length;
}

void RequestBuffer::release() {
  // Unmaps the whole range, including the pages that were never committed.
  if (m_data) ::munmap(m_data, m_mapped);
  m_data = nullptr;
  m_size = m_committed = m_mapped = 0;
}

// ---------------------------------------------------------------- budget
bool PartialRequestBudget::take(std::size_t bytes) {
  // A failed exchange loads the current value into used, so the limit is tested again on each
  // turn. With a limit of 100 and 60 in use, two threads taking 30 cannot both pass: the second
  // sees 90 and is refused at 120. A limit of 0 means no limit.
  std::size_t used = m_used.load();
  do {
    if (m_limit && used + bytes > m_limit) return false;
  } while (!m_used.compare_exchange_weak(used, used + bytes));
  return true;
}

// ---------------------------------------------------------------- SecureChannel
SecureChannel::SecureChannel(std::shared_ptr<UaTransport::Connection> connection, OpcUa_UInt32 channelId,
                             const ChannelLimits& limits, std::shared_ptr<PartialRequestBudget> budget,
                             std::shared_ptr<const ServerSecurity> security)
    : m_connection(std::move(connection)),
      m_channelId(channelId),
      m_limits(limits),
      m_security(std::move(security)),
      m_policy(&UaCrypto::securityPolicy(UaCrypto::PolicyId::None)),
      m_budget(std::move(budget)) {}

OpcUa_MessageSecurityMode SecureChannel::securityMode() const {
  // onOpen sets mode, policy and client certificate under this lock while other threads may be
  // asking for them.
  std::lock_guard<std::mutex> g(m_lock);
  return m_mode;
}

const UaCrypto::SecurityPolicy& SecureChannel::securityPolicy() const {
  std::lock_guard<std::mutex> g(m_lock);
  return *m_policy;
}

UaByteString SecureChannel::clientCertificate() const {
  std::lock_guard<std::mutex> g(m_lock);
  return m_clientCertificate.isNull() ? UaByteString() : m_clientCertificate.toDER();
}

// Requests left half received still hold a share of the common budget, which has to go back to it
// for the other channels.
SecureChannel::~SecureChannel() { releasePartials(); }

std::string SecureChannel::endpointUrl() const { return m_connection->negotiated().endpointUrl; }
std::string SecureChannel::peer() const { return m_connection->peer(); }
bool SecureChannel::isOpen() const { return m_connection->isOpen(); }

bool SecureChannel::tokenExpired() const {
  std::lock_guard<std::mutex> g(m_lock);
  // A channel that has not been opened yet has no token that could expire. Only the current token
  // counts; the one it replaced is tested where it is used.
  return m_opened && m_token.expired(std::chrono::steady_clock::now());
}

std::size_t SecureChannel::maxResponseSize() const {
  const std::size_t negotiated = m_connection->negotiated().maxResponseMessageSize;
  // A negotiated size of 0 means the peer set no limit, and then the encoder's own limit applies
  // alone. Otherwise the smaller of the two does.
  return negotiated ? std::min<std::size_t>(negotiated, m_limits.encoding.maxMessageSize)
                    : m_limits.encoding.maxMessageSize;
}

// A bad status is sent to the peer before the connection closes; a good one closes it without a
// message. Also called with m_lock held, so it must not take that lock.
void SecureChannel::close(OpcUa_StatusCode error, const std::string& reason) {
  if (OpcUa_IsBad(error))
    m_connection->sendErrorAndClose(error, reason);
  else
    m_connection->close();
}

void SecureChannel::sessionActivated() const {
  m_sessionActivated.store(true, std::memory_order_release);
  m_connection->setEstablished();
}

std::size_t SecureChannel::partialRequestBytes() const {
  std::lock_guard<std::mutex> g(m_lock);
  // Whole pages reserved, not bytes received: a partial request of 100 bytes counts as one page.
  return m_partialBytes;
}

// Makes room for len more bytes and counts it three ways: in the request, in the channel and in
// the shared budget. With 4096-byte pages, 4000 bytes held and 200 arriving, 4200 are needed, 8192
// get reserved and 4096 are newly taken. When it returns false, nothing has changed in any of the
// three. The caller holds m_lock.
bool SecureChannel::reserveLocked(Partial& p, std::size_t len) {
  const std::size_t need = p.body.size() + len;
  if (need <= p.reserved) return true;
  const UaTransport::Negotiated& n = m_connection->negotiated();
  // Both limits may be 0 for "not set". The message size then falls back to 16 MiB, and the
  // channel's limit to the message size.
  const std::size_t largest = n.maxRequestMessageSize ? n.maxRequestMessageSize : 16u * 1024 * 1024;
  const std::size_t channelLimit = m_limits.maxPartialRequestBytes ? m_limits.maxPartialRequestBytes : largest;
  // What the request's pages take, counted as the system gives them.
  const std::size_t page = RequestBuffer::pageSize();
  const std::size_t size = (need + page - 1) / page * page;
  const std::size_t more = size - p.reserved;
  // m_partialBytes covers all half-received requests of the channel, so several of them share this
  // limit.
  if (m_partialBytes + more > channelLimit) return false;
  if (m_budget && !m_budget->take(more)) return false;
  if (!p.body.reserve(size, std::min(largest, channelLimit))) {
    // The budget was charged before the pages were requested, so a refusal by the system has to
    // undo that.
    if (m_budget) m_budget->give(more);
    return false;
  }
  // This sum and p.reserved change together; dropPartialLocked subtracts p.reserved and relies on
  // the two agreeing.
  m_partialBytes += more;
  p.reserved = size;
  return true;
}

// The one way out of m_partials, so that what reserveLocked charged is given back. It also works
// after the body has been moved away, because it goes by reserved and not by the buffer. The
// iterator, and any reference to its entry, is invalid afterwards.
void SecureChannel::dropPartialLocked(std::map<OpcUa_UInt32, Partial>::iterator it) {
  m_partialBytes -= it->second.reserved;
  if (m_budget) m_budget->give(it->second.reserved);
  m_partials.erase(it);
  noteMessageStartedLocked();
}

// Tells the connection when the oldest request still incomplete began, so a newer one cannot hide
// it. With requests begun at 10 s and 12 s it reports 10 s, and 12 s once the first is complete.
// Has to run after each change to m_partials, with m_lock held.
void SecureChannel::noteMessageStartedLocked() {
  if (m_partials.empty()) {
    m_connection->clearMessageStarted();
    return;
  }
  auto oldest = m_partials.begin()->second.started;
  for (const auto& [id, p] : m_partials) oldest = std::min(oldest, p.started);
  m_connection->setMessageStarted(oldest);
}

// Takes m_lock itself, so it must not be called from code that already holds it.
void SecureChannel::releasePartials() {
  std::lock_guard<std::mutex> g(m_lock);
  while (!m_partials.empty()) dropPartialLocked(m_partials.begin());
}

// The first number received is taken as it is; from then on each chunk, OPN included, must carry
// the next one. A refused number is not stored. The caller holds m_lock.
bool SecureChannel::checkSequence(OpcUa_UInt32 seq) {
  if (m_haveSequence) {
    bool next = seq == m_lastReceivedSequence + 1;
    // Near the top of the range the peer may start over early: after 4294966300 both 4294966301
    // and any number below 1024 pass. After 4294967295 the unsigned addition above already gives 0
    // as the next number.
    bool wrapped = m_lastReceivedSequence > 4294966271u && seq < 1024;
    if (!next && !wrapped) return false;
  }
  m_haveSequence = true;
  m_lastReceivedSequence = seq;
  return true;
}

// Finds the token whose keys open a chunk, or null if it is unknown or expired. After token 1 was
// renewed as token 2, chunks with either are accepted until the first one with token 2 arrives;
// token 1 is refused from then on, and sendMessage changes to token 2 as well. The pointer is good
// only while m_lock is held.
const SecureChannel::Token* SecureChannel::receivingToken(OpcUa_UInt32 tokenId) {
  auto now = std::chrono::steady_clock::now();
  if (tokenId == m_token.id) {
    // The client uses the new token: the old one is no longer needed.
    m_previousToken.reset();
    return m_token.expired(now) ? nullptr : &m_token;
  }
  if (m_previousToken && tokenId == m_previousToken->id && !m_previousToken->expired(now)) return &*m_previousToken;
  return nullptr;
}

// Splits the body, given as a list of parts, into chunks and sends them in one go.
// OpcUa_BadResponseTooLarge comes back before a sequence number is used or a byte is sent, so the
// caller can still answer the same request with a fault.
OpcUa_StatusCode SecureChannel::sendMessage(const char type[3], OpcUa_UInt32 requestId,
                                            const UaTransport::SendPart* body, std::size_t bodyParts) {
  std::size_t bodySize = 0;
  for (std::size_t i = 0; i < bodyParts; ++i) bodySize += body[i].length;
  const UaTransport::Negotiated& n = m_connection->negotiated();
  // The lock keeps sequence numbers and the order of messages on the wire
  // together; the connection never waits for the peer.
  std::lock_guard<std::mutex> g(m_lock);
  // Policy and mode decide how much room a chunk loses to its protection, so this is worked out
  // under the lock. Zero means that the peer's buffer holds no body at all, and it would be the
  // divisor below.
  const std::size_t maxBody = maxSymmetricBody(*m_policy, m_mode, n.sendBufferSize);
  if (!maxBody) return OpcUa_BadResponseTooLarge;
  // Rounds up: 20000 bytes at 8168 per chunk make 3 chunks of 8168, 8168 and 3664. An empty body
  // still takes one chunk, since the peer waits for a final one.
  const std::size_t chunks = bodySize == 0 ? 1 : (bodySize + maxBody - 1) / maxBody;
  if ((n.maxResponseMessageSize && bodySize > n.maxResponseMessageSize) ||
      (n.maxResponseChunkCount && chunks > n.maxResponseChunkCount))
    return OpcUa_BadResponseTooLarge;
  // Until the client uses a renewed token, responses go out with the one it renewed.
  const Token& token =
      m_previousToken && !m_previousToken->expired(std::chrono::steady_clock::now()) ? *m_previousToken : m_token;
  // Each call uses up one sequence number, so it must run exactly once per chunk and in the order
  // the chunks are sent. The last chunk is marked 'F', those before it 'C'.
  auto writeHeader = [&](OpcUa_Byte* at, std::size_t chunk, std::size_t chunkSize) {
    std::memcpy(at, type, 3);
    at[3] = static_cast<OpcUa_Byte>(chunk + 1 == chunks ? 'F' : 'C');
    // Five fields of 4 bytes after the 4 bytes of type and kind: 4 + 20 = 24, the whole of
    // kSymmetricOverhead.
    const OpcUa_UInt32 fields[] = {static_cast<OpcUa_UInt32>(chunkSize), m_channelId, token.id, m_sendSequence++,
                                   requestId};
    for (std::size_t f = 0; f < 5; ++f)
      for (std::size_t b = 0; b < 4; ++b) at[4 + 4 * f + b] = static_cast<OpcUa_Byte>(fields[f] >> (8 * b));
  };
  // The body's parts, walked chunk by chunk.
  std::size_t part = 0, partAt = 0;
  // Hands out the next len bytes of the body without copying, going on where the last call
  // stopped. With parts of 10 and 5000 bytes and chunks of 4000, the first call gives 10 and 3990
  // bytes, the second the remaining 1010. The lengths asked for must not add up to more than
  // bodySize, as the number of parts is not checked here.
  auto forSlices = [&](std::size_t len, auto&& take) {
    while (len > 0) {
      const std::size_t step = std::min(len, body[part].length - partAt);
      if (step) take(body[part].data + partAt, step);
      partAt += step;
      len -= step;
      // An empty part gets here with a step of 0 and is passed over, so the loop always moves on.
      if (partAt == body[part].length) {
        ++part;
        partAt = 0;
      }
    }
  };

  if (m_policy->isNone() || m_mode == OpcUa_MessageSecurityMode_None) {
    // Nothing to sign: the chunk headers are made here and the body goes out
    // from where it was encoded, in one scatter write.
    constexpr std::size_t kInlineChunks = 4;
    constexpr std::size_t kInlineParts = 16;
    OpcUa_Byte inlineHeaders[kInlineChunks * kSymmetricOverhead];
    UaTransport::SendPart inlineParts[kInlineParts];
    std::vector<OpcUa_Byte> manyHeaders;
    std::vector<UaTransport::SendPart> manyParts;
    OpcUa_Byte* headers = inlineHeaders;
    if (chunks > kInlineChunks) {
      // Sized once before the loop: the parts point into this memory, and growing it later would
      // leave them dangling.
      manyHeaders.resize(chunks * kSymmetricOverhead);
      headers = manyHeaders.data();
    }
    // A header per chunk, and every body part at most once more per chunk boundary.
    const std::size_t maxParts = 2 * chunks + bodyParts;
    // For 3 chunks and 2 body parts there is room for 8 entries; 3 headers and at most 4 slices
    // are used. Ordinary responses fit the arrays on the stack and allocate nothing.
    UaTransport::SendPart* parts = inlineParts;
    if (maxParts > kInlineParts) {
      manyParts.resize(maxParts);
      parts = manyParts.data();
    }
    std::size_t used = 0;
    for (std::size_t i = 0; i < chunks; ++i) {
      // What is left for this chunk, at most maxBody. The inner minimum keeps the unsigned
      // subtraction from going below zero; for an empty body the result is 0.
      const std::size_t len = std::min(maxBody, bodySize - std::min(i * maxBody, bodySize));
      OpcUa_Byte* header = headers + i * kSymmetricOverhead;
      writeHeader(header, i, kSymmetricOverhead + len);
      parts[used++] = {header, kSymmetricOverhead};
      forSlices(len, [&](const OpcUa_Byte* p, std::size_t k) { parts[used++] = {p, k}; });
    }
    // The parts point to local headers and to the caller's buffer, so they are valid only until
    // this call returns.
    if (m_connection->send(parts, used)) return OpcUa_Good;
  } else {
    // Signing and encryption work on the whole chunk: it is put together first.
    std::vector<OpcUa_Byte> out;
    out.reserve(bodySize + chunks * (kSymmetricOverhead + 64));
    for (std::size_t i = 0; i < chunks; ++i) {
      const std::size_t len = std::min(maxBody, bodySize - std::min(i * maxBody, bodySize));
      // An offset and not a pointer, because out may move when it grows.
      const std::size_t at = out.size();
      out.resize(at + kSymmetricOverhead);
      writeHeader(out.data() + at, i, 0);  // the size is the sealing's
      forSlices(len, [&](const OpcUa_Byte* p, std::size_t k) { out.insert(out.end(), p, p + k); });
      OpcUa_StatusCode s = sealSymmetric(*m_policy, m_mode, token.keys.sending, out, at);
      if (OpcUa_IsBad(s)) return s;
    }
    // The chunks go out together and only after all of them have been sealed; if one fails, the
    // peer has received none.
    if (m_connection->send(out.data(), out.size())) return OpcUa_Good;
  }
  // Tells a connection that closed for lack of resources from any other end. Everything else is
  // reported as closed.
  return m_connection->closeStatus() == OpcUa_BadResourceUnavailable ? OpcUa_BadResourceUnavailable
                                                                     : OpcUa_BadConnectionClosed;
}

OpcUa_StatusCode SecureChannel::sendResponse(OpcUa_UInt32 requestId, const OpcUa_EncodeableType* type,
                                             const void* response) {
  // Lives until the function returns, so a fault sent from here encodes into a buffer of its own.
  ResponseEncodeBuffer body;
  OpcUa_StatusCode s = encodeBody(type, response, body.bytes, m_limits.encoding);
  if (OpcUa_IsGood(s)) {
    const UaTransport::SendPart part{body.bytes.data(), body.bytes.size()};
    s = sendMessage("MSG", requestId, &part, 1);
  }
  if (s == OpcUa_BadResponseTooLarge || s == OpcUa_BadEncodingLimitsExceeded || s == OpcUa_BadEncodingError) {
    // Every response begins with its ResponseHeader.
    OpcUa_UInt32 handle = static_cast<const OpcUa_ResponseHeader*>(response)->RequestHandle;
    // An encoding error keeps its code; both ways of being too large reach the client as
    // OpcUa_BadResponseTooLarge.
    return sendServiceFault(requestId, handle, s == OpcUa_BadEncodingError ? s : OpcUa_BadResponseTooLarge);
  }
  return s;
}

OpcUa_StatusCode SecureChannel::sendEncodedResponse(OpcUa_UInt32 requestId, const OpcUa_EncodeableType* type,
                                                    const OpcUa_ResponseHeader& header, const OpcUa_Byte* fields,
                                                    std::size_t length) {
  const UaTransport::SendPart part{fields, length};
  return sendEncodedResponse(requestId, type, header, &part, 1);
}

// Sends a response whose fields after the header are encoded already: only the type id and the
// header are encoded here, and the fields follow without being copied into the encode buffer. They
// must be exactly what the type has after its ResponseHeader, as nothing here checks them against
// it.
OpcUa_StatusCode SecureChannel::sendEncodedResponse(OpcUa_UInt32 requestId, const OpcUa_EncodeableType* type,
                                                    const OpcUa_ResponseHeader& header,
                                                    const UaTransport::SendPart* fields, std::size_t fieldParts) {
  std::size_t length = 0;
  for (std::size_t i = 0; i < fieldParts; ++i) length += fields[i].length;
  ResponseEncodeBuffer head;
  UaStack::Encoder enc(head.bytes, m_limits.encoding);
  OpcUa_NodeId id;
  OpcUa_NodeId_Initialize(&id);
  id.Identifier.Numeric = type->BinaryEncodingTypeId;
  enc.writeNodeId(id);
  OpcUa_StatusCode s = enc.writeEncodeable(&OpcUa_ResponseHeader_EncodeableType, &header);
  // The encoder has seen the head alone, so the size of the whole message is tested by hand.
  if (OpcUa_IsGood(s) && head.bytes.size() + length > m_limits.encoding.maxMessageSize)
    s = OpcUa_BadEncodingLimitsExceeded;
  if (OpcUa_IsGood(s)) {
    // The head and the fields: a few parts (a message and what surrounds it) in place.
    constexpr std::size_t kInlineFieldParts = 7;
    UaTransport::SendPart inlineParts[kInlineFieldParts + 1];
    std::vector<UaTransport::SendPart> manyParts;
    UaTransport::SendPart* parts = inlineParts;
    // One entry more than there are fields, since the head takes the first place.
    if (fieldParts > kInlineFieldParts) {
      manyParts.resize(fieldParts + 1);
      parts = manyParts.data();
    }
    parts[0] = {head.bytes.data(), head.bytes.size()};
    std::copy(fields, fields + fieldParts, parts + 1);
    s = sendMessage("MSG", requestId, parts, fieldParts + 1);
  }
  if (s == OpcUa_BadResponseTooLarge || s == OpcUa_BadEncodingLimitsExceeded || s == OpcUa_BadEncodingError)
    return sendServiceFault(requestId, header.RequestHandle,
                            s == OpcUa_BadEncodingError ? s : OpcUa_BadResponseTooLarge);
  return s;
}

// Answers a request with a status and no result. If the fault cannot be encoded or sent, the
// status is returned and no further fault is tried, so the send methods that fall back to it
// cannot go round in circles.
OpcUa_StatusCode SecureChannel::sendServiceFault(OpcUa_UInt32 requestId, OpcUa_UInt32 requestHandle,
                                                 OpcUa_StatusCode status) {
  OpcUa_ServiceFault fault;
  OpcUa_ServiceFault_Initialize(&fault);
  fault.ResponseHeader.RequestHandle = requestHandle;
  fault.ResponseHeader.ServiceResult = status;
  fault.ResponseHeader.Timestamp = OpcUa_DateTime_UtcNow();
  ResponseEncodeBuffer body;
  OpcUa_StatusCode s = encodeBody(&OpcUa_ServiceFault_EncodeableType, &fault, body.bytes, m_limits.encoding);
  // Cleared before the status is looked at, so both ways out free the fault.
  OpcUa_ServiceFault_Clear(&fault);
  if (OpcUa_IsBad(s)) return s;
  const UaTransport::SendPart part{body.bytes.data(), body.bytes.size()};
  return sendMessage("MSG", requestId, &part, 1);
}

namespace {

// What a client is told when its certificate is refused: the reasons it can
// act on pass, everything else (untrusted, revoked, bad signature) is told as
// a failed check, so the answer tells nothing about the trust list.
OpcUa_StatusCode certificateRefusal(OpcUa_StatusCode validation) {
  switch (validation) {
    case OpcUa_BadCertificateTimeInvalid:
    case OpcUa_BadCertificateIssuerTimeInvalid:
    case OpcUa_BadCertificateUriInvalid:
    case OpcUa_BadCertificateUseNotAllowed:
    case OpcUa_BadCertificateIssuerUseNotAllowed:
    case OpcUa_BadCertificateRevocationUnknown: return validation;
    default: return OpcUa_BadSecurityChecksFailed;
  }
}

bool sameBytes(const UaByteString& a, const UaByteString& b) {
  return UaCrypto::constantTimeEquals(UaCrypto::view(a), UaCrypto::view(b));
}

}  // namespace

// Opens the channel or renews its token; m_opened tells which. Policy, mode, certificate and
// tokens are replaced only once the response is sealed, so no refusal leaves them half changed.
// Each refusal closes the connection and returns false. m_lock is held from the policy check to
// the sending of the response.
bool SecureChannel::onOpen(const OpcUa_Byte* chunk, std::size_t length) {
  if (chunk[3] != 'F') {
    close(OpcUa_BadTcpMessageTypeInvalid, "OpenSecureChannel must be one chunk");
    return false;
  }
  auto refuse = [&](OpcUa_StatusCode code, const char* reason) {
    close(code, reason);
    return false;
  };
  AsymmetricHeader header;
  if (OpcUa_IsBad(parseAsymmetricHeader(chunk, length, header)))
    return refuse(OpcUa_BadDecodingError, "Malformed OpenSecureChannel");

  std::lock_guard<std::mutex> g(m_lock);
  const bool renewing = m_opened;
  const UaCrypto::SecurityPolicy* policy = UaCrypto::findSecurityPolicy(header.securityPolicyUri);
  // A renewal may not change the policy. The comparison is by address, so each policy must have a
  // single object.
  if (!policy || (renewing && policy != m_policy))
    return refuse(OpcUa_BadSecurityPolicyRejected, "Security policy not supported");
  // A copy to work with: empty on a first open until the client's chain has been checked, the
  // stored certificate on a renewal.
  UaPkiCertificate clientCertificate = m_clientCertificate;
  if (!policy->isNone()) {
    if (!m_security || m_security->key.isNull() || m_security->certificate.isNull())
      return refuse(OpcUa_BadSecurityPolicyRejected, "Security policy not supported");
    // The client names the certificate it protected the message for. If that is not this server's,
    // its private key cannot open the message.
    UaByteArray thumb = m_security->certificate.thumbPrint();
    if (!sameBytes(header.receiverThumbprint,
                   UaByteString(thumb.size(), reinterpret_cast<const OpcUa_Byte*>(thumb.data()))))
      return refuse(OpcUa_BadCertificateInvalid, "Unknown receiver certificate");
    std::vector<UaPkiCertificate> chain = UaPkiCertificate::chainFromDER(header.senderCertificate);
    if (chain.empty()) return refuse(OpcUa_BadSecurityChecksFailed, "Invalid client certificate");
    if (renewing) {
      // A renewal comes from the certificate that opened the channel.
      if (chain.front() != m_clientCertificate)
        return refuse(OpcUa_BadSecurityChecksFailed, "Client certificate changed");
    } else {
      // Without a validator each client certificate is refused, and only the None policy remains
      // usable.
      OpcUa_StatusCode valid = m_security->validateCertificate
                                   ? m_security->validateCertificate(header.senderCertificate)
                                   : OpcUa_BadSecurityChecksFailed;
      if (OpcUa_IsBad(valid)) return refuse(certificateRefusal(valid), "Client certificate refused");
      if (chain.front().checkForPolicy(*policy).isBad())
        return refuse(OpcUa_BadSecurityChecksFailed, "Client certificate does not suit the security policy");
      clientCertificate = chain.front();
    }
  }
  // Receives the part after the clear header. It begins with the sequence number and the request
  // id, which are read first below. The None policy takes the same way, with empty keys.
  Bytes plain;
  if (OpcUa_IsBad(openAsymmetric(*policy, m_security ? m_security->key : UaPkiPrivateKey(),
                                 clientCertificate.isNull() ? UaPkiPublicKey() : clientCertificate.publicKey(), chunk,
                                 length, header.length, plain)))
    return refuse(OpcUa_BadSecurityChecksFailed, "Security checks failed");

  // The single reads are not tested; the decoder's status is looked at once after the last of
  // them, before any of the values are acted on.
  UaStack::Decoder dec(plain.data(), plain.size(), m_limits.encoding);
  OpcUa_UInt32 seq = 0, requestId = 0;
  dec.readUInt32(&seq);
  dec.readUInt32(&requestId);
  OpcUa_NodeId typeId;
  OpcUa_NodeId_Initialize(&typeId);
  dec.readNodeId(&typeId);
  OpcUa_OpenSecureChannelRequest req;
  OpcUa_OpenSecureChannelRequest_Initialize(&req);
  if (typeId.IdentifierType == OpcUa_IdentifierType_Numeric &&
      typeId.Identifier.Numeric == OpcUa_OpenSecureChannelRequest_EncodeableType.BinaryEncodingTypeId)
    dec.readEncodeable(&OpcUa_OpenSecureChannelRequest_EncodeableType, &req);
  else
    dec.readBytes(nullptr, dec.remaining() + 1);  // forces a decoding error
  OpcUa_NodeId_Clear(&typeId);
  // Frees the request on each of the returns below. The request is still read while the response
  // is built, so it cannot be cleared earlier.
  struct RequestGuard {
    OpcUa_OpenSecureChannelRequest* r;
    ~RequestGuard() { OpcUa_OpenSecureChannelRequest_Clear(r); }
  } guard{&req};

  if (OpcUa_IsBad(dec.status()) || dec.remaining() != 0)
    return refuse(OpcUa_BadDecodingError, "Malformed OpenSecureChannel");
  const OpcUa_MessageSecurityMode mode = req.SecurityMode;
  // The None policy goes only with mode None, and any other policy only with Sign or
  // SignAndEncrypt.
  const bool modeFits =
      policy->isNone() ? mode == OpcUa_MessageSecurityMode_None
                       : mode == OpcUa_MessageSecurityMode_Sign || mode == OpcUa_MessageSecurityMode_SignAndEncrypt;
  if (!modeFits || (renewing && mode != m_mode))
    return refuse(OpcUa_BadSecurityModeRejected, "Security mode not supported");
  if (!renewing) {
    // If no rule says what is offered, only the None policy is.
    bool offered =
        m_security && m_security->offers ? m_security->offers(endpointUrl(), *policy, mode) : policy->isNone();
    if (!offered) return refuse(OpcUa_BadSecurityPolicyRejected, "Security policy and mode not offered");
  }
  // The request type has to fit the state of the channel. A Renew before the channel is open gets
  // OpcUa_BadSecureChannelIdInvalid, as does one naming another channel; an Issue on an open
  // channel gets OpcUa_BadRequestTypeInvalid.
  const bool renew = req.RequestType == OpcUa_SecurityTokenRequestType_Renew;
  if (renew != renewing || (renew && header.channelId != m_channelId))
    return refuse(renew ? OpcUa_BadSecureChannelIdInvalid : OpcUa_BadRequestTypeInvalid, "Invalid OpenSecureChannel");
  if (!checkSequence(seq)) return refuse(OpcUa_BadSequenceNumberInvalid, "Sequence number out of order");
  UaByteString clientNonce(req.ClientNonce);
  // A negative length counts as 0 before the conversion to unsigned, where it would become a huge
  // number.
  if (!policy->isNone() && static_cast<std::size_t>(std::max(clientNonce.length(), 0)) != policy->nonceLength)
    return refuse(OpcUa_BadNonceInvalid, "Invalid client nonce");

  Token next;
  next.id = m_token.id + 1;
  next.created = std::chrono::steady_clock::now();
  // With bounds of 10000 and 3600000, a client asking for 0 gets 10000. std::clamp needs the lower
  // bound not to exceed the upper one. The client learns the result as RevisedLifetime.
  next.lifetimeMs = std::clamp(req.RequestedLifetime, m_limits.minTokenLifetimeMs, m_limits.maxTokenLifetimeMs);
  Bytes serverNonce;
  if (!policy->isNone()) {
    // The keys come from both nonces, so each renewal changes them. With the None policy the
    // server nonce and the keys stay empty.
    if (OpcUa_IsBad(UaCrypto::createNonce(*policy, serverNonce)) ||
        OpcUa_IsBad(
            deriveTokenKeys(*policy, false, UaCrypto::view(clientNonce), UaCrypto::view(serverNonce), next.keys)))
      return refuse(OpcUa_BadInternalError, "Cannot derive keys");
  }

  OpcUa_OpenSecureChannelResponse resp;
  OpcUa_OpenSecureChannelResponse_Initialize(&resp);
  resp.ResponseHeader.RequestHandle = req.RequestHeader.RequestHandle;
  resp.ResponseHeader.Timestamp = OpcUa_DateTime_UtcNow();
  resp.ServerProtocolVersion = 0;
  resp.SecurityToken.ChannelId = m_channelId;
  resp.SecurityToken.TokenId = next.id;
  resp.SecurityToken.CreatedAt = OpcUa_DateTime_UtcNow();
  resp.SecurityToken.RevisedLifetime = next.lifetimeMs;
  UaCrypto::Bytes nonceCopy = serverNonce;
  UaByteString(static_cast<int>(nonceCopy.size()), nonceCopy.data()).copyTo(&resp.ServerNonce);
  std::vector<OpcUa_Byte> body;
  encodeBody(&OpcUa_OpenSecureChannelResponse_EncodeableType, &resp, body, m_limits.encoding);
  OpcUa_OpenSecureChannelResponse_Clear(&resp);

  std::vector<OpcUa_Byte> out;
  UaByteString senderCertificate, receiverThumbprint;
  if (!policy->isNone()) {
    senderCertificate = m_security->certificate.toDER();
    UaByteArray thumb = clientCertificate.thumbPrint();
    receiverThumbprint = UaByteString(thumb.size(), reinterpret_cast<const OpcUa_Byte*>(thumb.data()));
  }
  writeAsymmetricHeader(out, "OPN", m_channelId, policy->uri, senderCertificate, receiverThumbprint);
  // Marks where the clear header ends; sealAsymmetric needs it to tell the header from the part it
  // protects.
  const std::size_t headerLength = out.size();
  // The same counter as in sendMessage, under the same lock, so OPN and MSG chunks form one
  // unbroken sequence.
  put32(out, m_sendSequence++);
  put32(out, requestId);
  out.insert(out.end(), body.begin(), body.end());
  if (OpcUa_IsBad(sealAsymmetric(*policy, m_security ? m_security->key : UaPkiPrivateKey(),
                                 clientCertificate.isNull() ? UaPkiPublicKey() : clientCertificate.publicKey(),
                                 headerLength, out)))
    return refuse(OpcUa_BadSecurityChecksFailed, "Cannot secure the response");

  // The channel (or its new token) is in force from here on.
  if (renewing) {
    // The client may go on with the token it renewed until it uses the new one.
    m_previousToken = std::move(m_token);
  } else {
    m_policy = policy;
    m_mode = mode;
    m_clientCertificate = clientCertificate;
    m_clientCertificateChain = header.senderCertificate;
    m_opened = true;
    // The channel is open: the connection's open deadline is met.
    m_connection->clearDeadline();
  }
  // Has to come after the move into m_previousToken, or the renewed token would be lost.
  m_token = std::move(next);
  // Sent with the lock still held, so no response with a later sequence number can overtake it.
  return m_connection->send(out.data(), out.size());
}

// Returns false once the connection has been closed, and true when the channel goes on, also if
// the request was answered with a fault or is not complete yet. Security checks and assembly run
// under m_lock; decoding and the handler's call do not, because the send methods take that lock,
// which is not recursive.
bool SecureChannel::onChunk(const OpcUa_Byte* chunk, std::size_t length, ServiceHandler* handler) {
  if (std::memcmp(chunk, "OPN", 3) == 0) return onOpen(chunk, length);
  // Also makes sure that the ids at offsets 8 and 12 and an unprotected sequence header can be
  // read.
  if (length < kSymmetricOverhead) {
    close(OpcUa_BadTcpMessageTooLarge, "Chunk too short");
    return false;
  }
  OpcUa_UInt32 channelId = le32(chunk + 8), tokenId = le32(chunk + 12), requestId = 0;
  // This buffer and plain are declared outside the locked block because bodyData may point into
  // either while the request is decoded.
  RequestBuffer body;
  const OpcUa_Byte* bodyData = nullptr;
  std::size_t bodyLength = 0;
  Bytes plain;
  {
    // Closing under the lock is safe: close() only takes the connection's write lock,
    // which is always taken after this one.
    std::lock_guard<std::mutex> g(m_lock);
    if (!m_opened || channelId != m_channelId) {
      close(OpcUa_BadTcpSecureChannelUnknown, "Unknown secure channel");
      return false;
    }
    const Token* token = receivingToken(tokenId);
    if (!token) {
      close(OpcUa_BadSecureChannelTokenUnknown, "Unknown or expired security token");
      return false;
    }
    // Without security the chunk is read where it is.
    const OpcUa_Byte* protectedPart = chunk + kSymmetricHeaderSize;
    std::size_t protectedLength = length - kSymmetricHeaderSize;
    if (!m_policy->isNone()) {
      if (OpcUa_IsBad(openSymmetric(*m_policy, m_mode, token->keys.receiving, chunk, length, plain))) {
        close(OpcUa_BadSecurityChecksFailed, "Security checks failed");
        return false;
      }
      protectedPart = plain.data();
      protectedLength = plain.size();
    }
    const OpcUa_UInt32 seq = le32(protectedPart);
    requestId = le32(protectedPart + 4);
    // Comes before the kind of chunk is looked at: closing and aborting chunks use up a sequence
    // number too.
    if (!checkSequence(seq)) {
      close(OpcUa_BadSequenceNumberInvalid, "Sequence number out of order");
      return false;
    }
    if (std::memcmp(chunk, "CLO", 3) == 0) {
      close();
      return false;
    }
    const OpcUa_Byte* data = protectedPart + kSequenceHeaderSize;
    std::size_t len = protectedLength - kSequenceHeaderSize;
    auto it = m_partials.find(requestId);
    // The client gives up a request it has begun. What came so far is dropped and the channel
    // stays; an abort for an unknown request id has no effect.
    if (chunk[3] == 'A') {
      if (it != m_partials.end()) dropPartialLocked(it);
      return true;
    }
    if (it == m_partials.end() && chunk[3] == 'F') {
      // A request in one chunk needs no assembly: it is decoded where it is
      // (the chunk, or its decrypted copy, outlives the decoding).
      bodyData = data;
      bodyLength = len;
    } else {
      if (it == m_partials.end()) {
        // Counts requests begun and not finished, told apart by request id. Further chunks of a
        // request already begun are not held up by this limit.
        if (m_partials.size() >= m_limits.maxPendingPartialRequests) {
          close(OpcUa_BadTcpNotEnoughResources, "Too many partial requests");
          return false;
        }
        it = m_partials.emplace(requestId, Partial()).first;
        noteMessageStartedLocked();
      }
      Partial& p = it->second;
      const UaTransport::Negotiated& n = m_connection->negotiated();
      // The chunk in hand is counted in: with a limit of 4, the fifth chunk of a request is
      // refused. A limit of 0 is not applied.
      if ((n.maxRequestChunkCount && p.chunks + 1 > n.maxRequestChunkCount) ||
          (n.maxRequestMessageSize && p.body.size() + len > n.maxRequestMessageSize)) {
        dropPartialLocked(it);
        close(OpcUa_BadRequestTooLarge, "Request exceeds the negotiated limits");
        return false;
      }
      // Must come before append(), which does not check for room.
      if (!reserveLocked(p, len)) {
        dropPartialLocked(it);
        close(OpcUa_BadTcpNotEnoughResources, "Too much request data waiting");
        return false;
      }
      p.body.append(data, len);
      ++p.chunks;
      if (chunk[3] == 'C') return true;
      // The mapping passes to the local buffer, so dropping the entry ends only its accounting and
      // the data stays until this call returns. p refers to the dropped entry and must not be used
      // afterwards.
      body = std::move(p.body);
      dropPartialLocked(it);
      bodyData = body.data();
      bodyLength = body.size();
      noteMessageSize(bodyLength);
    }
  }

  UaStack::Decoder dec(bodyData, bodyLength, m_limits.encoding);
  OpcUa_NodeId typeId;
  OpcUa_NodeId_Initialize(&typeId);
  dec.readNodeId(&typeId);
  const OpcUa_EncodeableType* type = nullptr;
  // Only numeric ids of namespace 0 are looked up. For the rest type stays null, which leads to
  // the fault for an unknown service below.
  if (OpcUa_IsGood(dec.status()) && typeId.IdentifierType == OpcUa_IdentifierType_Numeric && typeId.NamespaceIndex == 0)
    type = OpcUa_EncodeableTypeTable_FindByEncodingId(nullptr, typeId.Identifier.Numeric);
  OpcUa_NodeId_Clear(&typeId);
  if (OpcUa_IsBad(dec.status())) {
    close(OpcUa_BadDecodingError, "Malformed request");
    return false;
  }
  // A type counts as a request if its name ends in "Request" and has something before it.
  // "ReadRequest" (11 characters) passes; "ReadResponse" is a known type and is still answered as
  // an unsupported service.
  const std::size_t nameLength = type && type->TypeName ? std::strlen(type->TypeName) : 0;
  bool isRequest = nameLength > 7 && std::memcmp(type->TypeName + nameLength - 7, "Request", 7) == 0;
  if (!isRequest) {
    // Unknown service: answer with a fault carrying the request handle.
    OpcUa_RequestHeader header;
    OpcUa_RequestHeader_Initialize(&header);
    // The decoder stands right after the type id, where a request has its header. Whatever follows
    // the header is left unread.
    OpcUa_StatusCode hs = dec.readEncodeable(&OpcUa_RequestHeader_EncodeableType, &header);
    OpcUa_UInt32 handle = header.RequestHandle;
    OpcUa_RequestHeader_Clear(&header);
    if (OpcUa_IsBad(hs)) {
      close(OpcUa_BadDecodingError, "Malformed request header");
      return false;
    }
    sendServiceFault(requestId, handle, OpcUa_BadServiceUnsupported);
    return true;
  }
  EncodeableHolder request = EncodeableHolder::create(type);
  if (!request.get()) {
    close(OpcUa_BadOutOfMemory, "Out of memory");
    return false;
  }
  OpcUa_StatusCode decoded;
  const bool headerOnly = m_limits.headerOnlyBeforeSession && !hasActivatedSession() && !allowedWithoutSession(type);
  if (headerOnly) {
    // Without a session only the header is decoded: the handler refuses the
    // request for want of one, whatever its body would have held.
    decoded = dec.readEncodeable(&OpcUa_RequestHeader_EncodeableType, request.get());
  } else if (type == &OpcUa_ReadRequest_EncodeableType) {
    // A Read's items and their strings come in one block.
    bool pooled = false;
    decoded = dec.readReadRequest(request.get(), &pooled);
    // The items share one block, so the holder has to free them with the matching function and not
    // with the type's general one.
    if (pooled) request.setClear(&UaStack::ClearPooledReadRequest);
  } else {
    decoded = dec.readEncodeable(type, request.get());
  }
  // Every request begins with its header.
  const OpcUa_UInt32 handle = static_cast<const OpcUa_RequestHeader*>(request.get())->RequestHandle;
  if (decoded == OpcUa_BadEncodingLimitsExceeded) {
    // Beyond what its size allows the decoder to allocate (or another
    // limit): refused, the channel stays.
    SrvT::sWarning("A %s of channel %u exceeds the decoding limits", type->TypeName, m_channelId);
    sendServiceFault(requestId, handle, OpcUa_BadEncodingLimitsExceeded);
    return true;
  }
  // Bytes left over after a complete request make it malformed. With only the header decoded, the
  // rest of the body is expected to remain.
  if (OpcUa_IsBad(decoded) || (!headerOnly && dec.remaining() != 0)) {
    close(OpcUa_BadDecodingError, "Malformed request");
    return false;
  }
  // A handler that throws answers its request with a fault and leaves the
  // channel running.
  try {
    // The request is handed over here, which is why its handle was copied before: the fault in the
    // catch blocks needs it. The shared pointer lets a handler keep the channel to answer later.
    handler->onRequest(shared_from_this(), requestId, std::move(request));
  } catch (const std::exception& e) {
    SrvT::sError("The %s of channel %u ended with an exception: %s", type->TypeName, m_channelId, e.what());
    sendServiceFault(requestId, handle, OpcUa_BadInternalError);
  } catch (...) {
    SrvT::sError("The %s of channel %u ended with an exception", type->TypeName, m_channelId);
    sendServiceFault(requestId, handle, OpcUa_BadInternalError);
  }
  return true;
}

// ---------------------------------------------------------------- ChannelManager
ChannelManager::ChannelManager(ServiceHandler* handler, const ChannelLimits& limits)
    : m_handler(handler),
      m_limits(limits),
      m_budget(std::make_shared<PartialRequestBudget>(limits.maxTotalPartialRequestBytes)) {
  // Channel ids start at a random value so they are not reused across restarts.
  std::random_device rd;
  // Gives a value from 1 to 2^30, never 0.
  m_nextChannelId = (rd() & 0x3FFFFFFF) + 1;
  // Started last, because the thread uses the other members at once.
  m_housekeeper = std::thread([this] { housekeeping(); });
}

ChannelManager::~ChannelManager() {
  {
    // Setting the flag under the lock means the housekeeper cannot test it, miss the wake-up and
    // then sleep on. The join below keeps the members alive until the thread has ended.
    std::lock_guard<std::mutex> g(m_stopLock);
    m_stop = true;
  }
  m_stopWake.notify_all();
  if (m_housekeeper.joinable()) m_housekeeper.join();
}

void ChannelManager::housekeeping() {
  std::unique_lock<std::mutex> g(m_stopLock);
  while (!m_stop) {
    // Wakes after a second or when the manager stops. An early wake-up only brings the next round
    // forward.
    m_stopWake.wait_for(g, std::chrono::seconds(1));
    if (m_stop) break;
    // The channels' locks are taken outside the manager's, so a busy channel
    // never holds up new connections.
    std::vector<std::shared_ptr<SecureChannel>> channels;
    {
      std::lock_guard<std::mutex> l(m_lock);
      for (auto& [id, weak] : m_channels)
        if (auto c = weak.lock()) channels.push_back(std::move(c));
    }
    // Released during the round, so the destructor can set m_stop without waiting for channels to
    // be closed.
    g.unlock();
    // Whatever one round meets, the next round comes.
    try {
      for (auto& c : channels)
        if (c->tokenExpired()) c->close(OpcUa_BadSecureChannelTokenUnknown, "Security token expired");
    } catch (const std::exception& e) {
      SrvT::sError("Closing channels with expired tokens failed: %s", e.what());
    } catch (...) {
      SrvT::sError("Closing channels with expired tokens failed");
    }
    // These may be the last references to some channels, whose destructors then run here, before
    // the lock is taken again.
    channels.clear();
    g.lock();
  }
}

void ChannelManager::onChunk(const std::shared_ptr<UaTransport::Connection>& connection, const OpcUa_Byte* chunk,
                             std::size_t length) {
  auto channel = std::static_pointer_cast<SecureChannel>(connection->userData);
  if (!channel) {
    if (std::memcmp(chunk, "OPN", 3) != 0) {
      connection->sendErrorAndClose(OpcUa_BadTcpSecureChannelUnknown, "OpenSecureChannel expected");
      return;
    }
    // The new id, the security settings and the table entry belong to one step. The lock ends with
    // this block, so the handler called below may use findChannel without a deadlock.
    std::lock_guard<std::mutex> g(m_lock);
    OpcUa_UInt32 id = m_nextChannelId++;
    // Id 0 is left out when the counter wraps around.
    if (m_nextChannelId == 0) m_nextChannelId = 1;
    channel = std::make_shared<SecureChannel>(connection, id, m_limits, m_budget, m_security);
    // The connection owns the channel, while m_channels holds only a weak reference. The channel
    // in turn owns the connection; onClosed breaks this circle.
    connection->userData = channel;
    m_channels[id] = channel;
  }
  channel->onChunk(chunk, length, m_handler);
}

void ChannelManager::onClosed(const std::shared_ptr<UaTransport::Connection>& connection) {
  auto channel = std::static_pointer_cast<SecureChannel>(connection->userData);
  // A connection that never sent an OPN chunk has no channel, and the handler is not told of its
  // end.
  if (!channel) return;
  {
    std::lock_guard<std::mutex> g(m_lock);
    m_channels.erase(channel->id());
  }
  // Ends the circle of shared pointers between connection and channel; without it neither would
  // ever be freed. The local pointer keeps the channel for the rest of this method.
  connection->userData.reset();
  // Requests still being received go now, even while pending responses keep the channel.
  channel->releasePartials();
  m_handler->onChannelClosed(channel->id(), connection->closeStatus());
}

// Takes effect for channels created from now on. An existing channel keeps the settings it was
// created with, so its renewals still find the same certificate and key.
void ChannelManager::setSecurity(std::shared_ptr<const ServerSecurity> security) {
  std::lock_guard<std::mutex> g(m_lock);
  m_security = std::move(security);
}

std::shared_ptr<SecureChannel> ChannelManager::findChannel(OpcUa_UInt32 channelId) const {
  std::lock_guard<std::mutex> g(m_lock);
  auto it = m_channels.find(channelId);
  // Null if the id is unknown, and also if the entry is still there but its channel is already
  // gone.
  return it == m_channels.end() ? nullptr : it->second.lock();
}

std::size_t ChannelManager::channelCount() const {
  std::lock_guard<std::mutex> g(m_lock);
  // Includes channels whose opening has not finished, as the entry is made on the first OPN chunk
  // and stays until onClosed.
  return m_channels.size();
}

}  // namespace UaSecureChannel
