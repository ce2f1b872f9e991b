/*
 * Finds where the variable parts of packed binary entries begin, for datatypes, methods,
 * parameters and symbols. Each layout function reads the length and then the head, and moves a
 * running position over the parts in their fixed order, checking it against the entry's own
 * length. Nested entries and attribute lists are stepped over by walkers, which bear the same kind
 * of limit and remember a failure. The results are offsets from the start of the entry, so they
 * are of use only together with that entry. When a function returns false, its output may be
 * partly filled and must not be used.
 */
#include "measlib/model/kpw_entries.h"

namespace QvMeasSrv {

namespace {

// pos + count <= limit without overflow; advances pos.
inline bool Take(std::uint64_t& pos, std::uint64_t count, std::uint32_t limit) noexcept {
    // The position moves on even when the test fails, so callers must give up at once on false.
    pos += count;
    return pos <= limit;
}

// The three texts after a head: each text and its NUL. An empty text needs
// no byte, so that a head alone is a valid (empty) entry.
inline bool TakeText(std::uint64_t& pos, std::uint32_t limit, std::uint16_t length, std::uint32_t& offset) noexcept {
    // The offset is set for an empty text too, and may then lie at or past the limit. Whoever
    // reads the text has to look at its length first.
    offset = static_cast<std::uint32_t>(pos);
    // A text of 5 at position 40 needs a limit of at least 46, its NUL included.
    if (length != 0 && pos + length + 1 > limit)
        return false;
    // Empty texts also advance by one. An entry of 40 bytes that is all head gets the offsets 40,
    // 41 and 42 and leaves the position at 43, past its end.
    pos += std::uint64_t{length} + 1;
    return true;
}

inline bool TakeTexts(std::uint64_t& pos, std::uint32_t limit, std::uint16_t n, std::uint16_t t, std::uint16_t c,
                      std::uint32_t& name, std::uint32_t& type, std::uint32_t& comment) noexcept {
    return TakeText(pos, limit, n, name) && TakeText(pos, limit, t, type) && TakeText(pos, limit, c, comment);
}

// A block of `count` bytes; an empty block needs no byte.
inline bool TakeBlock(std::uint64_t& pos, std::uint64_t count, std::uint32_t limit) noexcept {
    // This test must come first: after empty texts the position can lie past the limit, and Take
    // would then reject an entry that is merely empty.
    if (count == 0)
        return true;
    return Take(pos, count, limit);
}

}  // namespace

bool LayoutDatatypeEntry(const KpwDatatypeEntry* entry, EntryWalk walk, DatatypeEntryLayout& out) noexcept {
    if (entry == nullptr)
        return false;
    KpwDatatypeEntry head;
    // Just the length is read at first, as an entry shorter than its head must not be copied
    // whole. Copying with memcpy also spares the entry any alignment. The caller has to vouch that
    // entryLength bytes are readable, since that field becomes the limit for all that follows.
    std::memcpy(&head, entry, sizeof(head.entryLength));
    if (head.entryLength < QvKpw::kDatatypeEntryHeadSize)
        return false;
    std::memcpy(&head, entry, sizeof(head));
    const std::uint32_t limit = head.entryLength;
    out.length = limit;
    std::uint64_t pos = QvKpw::kDatatypeEntryHeadSize;
    if (!TakeTexts(pos, limit, head.nameLength, head.typeLength, head.commentLength, out.name, out.type, out.comment))
        return false;
    out.arrayInfos = static_cast<std::uint32_t>(pos);
    // Each dimension takes 8 bytes, so three of them move the position by 24.
    if (!TakeBlock(pos, 8ull * head.arrayDimensions, limit))
        return false;
    out.subItems = static_cast<std::uint32_t>(pos);
    // A walk that stops here leaves guid and the later offsets unset.
    if (walk == EntryWalk::Texts)
        return true;

    // The members vary in length, so the next part can be found only by stepping over each one.
    // Their lengths are checked but not their contents.
    SubEntryWalker members(entry, out.subItems, limit, head.subItemCount, QvKpw::kDatatypeEntryHeadSize);
    while (members.Next() != nullptr) {
    }
    if (members.Failed())
        return false;
    pos = members.Position();
    out.guid = static_cast<std::uint32_t>(pos);
    // The 16 bytes are present only if the flag is set. Without it guid and copyMask get the same
    // offset, so readers must test the flag and not compare offsets.
    if ((head.flags & QvKpw::DatatypeFlag::TypeGuid) != 0 && !Take(pos, 16, limit))
        return false;
    out.copyMask = static_cast<std::uint32_t>(pos);
    if (walk == EntryWalk::Guid)
        return true;

    if ((head.flags & QvKpw::DatatypeFlag::CopyMask) != 0 && !TakeBlock(pos, head.size, limit))
        return false;
    out.methods = static_cast<std::uint32_t>(pos);
    if ((head.flags & QvKpw::DatatypeFlag::Methods) != 0) {
        // The methods part opens with a 16-bit count. out.methods points at that count, and the
        // first method entry follows two bytes later.
        if (!Take(pos, 2, limit))
            return false;
        const std::uint16_t count = LoadU16(reinterpret_cast<const std::uint8_t*>(entry) + out.methods);
        SubEntryWalker methods(entry, static_cast<std::uint32_t>(pos), limit, count, QvKpw::kMethodEntryHeadSize);
        while (methods.Next() != nullptr) {
        }
        if (methods.Failed())
            return false;
        pos = methods.Position();
    }
    out.attributes = static_cast<std::uint32_t>(pos);
    if ((head.flags & QvKpw::DatatypeFlag::Attributes) != 0) {
        AttributeWalker attributes(entry, out.attributes, limit);
        AttributeRecord record;
        while (attributes.Next(record)) {
        }
        if (attributes.Failed())
            return false;
        pos = attributes.Position();
    }
    // Marks where the enum part would begin. Its contents are not checked here, so a reader has to
    // do its own bounds checks up to out.length.
    out.enums = static_cast<std::uint32_t>(pos);
    return true;
}

bool LayoutMethodEntry(const KpwMethodEntry* entry, MethodEntryLayout& out) noexcept {
    if (entry == nullptr)
        return false;
    KpwMethodEntry head;
    std::memcpy(&head, entry, sizeof(head.entryLength));
    if (head.entryLength < QvKpw::kMethodEntryHeadSize)
        return false;
    std::memcpy(&head, entry, sizeof(head));
    const std::uint32_t limit = head.entryLength;
    out.length = limit;
    std::uint64_t pos = QvKpw::kMethodEntryHeadSize;
    if (!TakeTexts(pos, limit, head.nameLength, head.returnTypeLength, head.commentLength, out.name, out.returnType,
                   out.comment))
        return false;
    out.params = static_cast<std::uint32_t>(pos);
    SubEntryWalker params(entry, out.params, limit, head.paramCount, QvKpw::kParameterEntryHeadSize);
    // Unlike the members of a datatype, each parameter is laid out in full to prove that its texts
    // fit. The layout itself is dropped. The walker has already made sure that the parameter ends
    // inside the method.
    while (const void* param = params.Next()) {
        ParameterEntryLayout paramLayout;
        if (!LayoutParameterEntry(static_cast<const KpwParameterEntry*>(param), paramLayout))
            return false;
    }
    // Next returns null both at the end and on a damaged entry, so Failed has to tell them apart.
    return !params.Failed();
}

bool LayoutParameterEntry(const KpwParameterEntry* entry, ParameterEntryLayout& out) noexcept {
    if (entry == nullptr)
        return false;
    KpwParameterEntry head;
    std::memcpy(&head, entry, sizeof(head.entryLength));
    if (head.entryLength < QvKpw::kParameterEntryHeadSize)
        return false;
    std::memcpy(&head, entry, sizeof(head));
    out.length = head.entryLength;
    std::uint64_t pos = QvKpw::kParameterEntryHeadSize;
    return TakeTexts(pos, head.entryLength, head.nameLength, head.typeLength, head.commentLength, out.name, out.type,
                     out.comment);
}

bool LayoutSymbolEntry(const KpwSymbolEntry* entry, SymbolEntryLayout& out) noexcept {
    if (entry == nullptr)
        return false;
    KpwSymbolEntry head;
    std::memcpy(&head, entry, sizeof(head.entryLength));
    if (head.entryLength < QvKpw::kSymbolEntryHeadSize)
        return false;
    std::memcpy(&head, entry, sizeof(head));
    const std::uint32_t limit = head.entryLength;
    out.length = limit;
    std::uint64_t pos = QvKpw::kSymbolEntryHeadSize;
    if (!TakeTexts(pos, limit, head.nameLength, head.typeLength, head.commentLength, out.name, out.type, out.comment))
        return false;
    out.guid = static_cast<std::uint32_t>(pos);
    if ((head.flags & QvKpw::SymbolFlag::TypeGuid) != 0 && !Take(pos, 16, limit))
        return false;
    out.attributes = static_cast<std::uint32_t>(pos);
    // Attributes are the last part laid out, so the walk serves as a check and its end position is
    // not kept.
    if ((head.flags & QvKpw::SymbolFlag::Attributes) != 0) {
        AttributeWalker attributes(entry, out.attributes, limit);
        AttributeRecord record;
        while (attributes.Next(record)) {
        }
        if (attributes.Failed())
            return false;
    }
    return true;
}

const char* EntryCText(const void* entry, std::uint32_t offset, std::uint16_t length) noexcept {
    if (length == 0)
        return "";
    const char* text = static_cast<const char*>(entry) + offset;
    // The layout functions make room for the NUL but do not look at it, so it is tested here. If
    // it is missing, the caller gets an empty text instead of one that runs on. The offset and
    // length must come from a successful layout of this same entry.
    return text[length] == '\0' ? text : "";
}

const void* SubEntryWalker::Next() noexcept {
    if (failed_ || left_ == 0)
        return nullptr;
    // Four bytes must remain before the length can be read. The sums are made in 64 bits so that a
    // huge length cannot wrap around and pass.
    if (static_cast<std::uint64_t>(pos_) + 4 > end_) {
        failed_ = true;
        return nullptr;
    }
    const std::uint8_t* sub = base_ + pos_;
    const std::uint32_t length = LoadU32(sub);
    // The minimum assures callers that a full head can be read from any entry returned, and it
    // rejects a length too short to move past that head.
    if (length < minimum_ || static_cast<std::uint64_t>(pos_) + length > end_) {
        failed_ = true;
        return nullptr;
    }
    pos_ += length;
    --left_;
    return sub;
}

AttributeWalker::AttributeWalker(const void* entry, std::uint32_t begin, std::uint32_t length) noexcept
    : base_(static_cast<const std::uint8_t*>(entry)), pos_(begin), end_(length) {
    // A constructor has no result to return, so a missing count is kept in failed_, and Next then
    // yields nothing. The length is the end offset counted from the entry, not from begin.
    if (static_cast<std::uint64_t>(pos_) + 2 > end_) {
        failed_ = true;
        return;
    }
    count_ = LoadU16(base_ + pos_);
    left_ = count_;
    pos_ += 2;
}

bool AttributeWalker::Next(AttributeRecord& record) noexcept {
    if (failed_ || left_ == 0)
        return false;
    if (static_cast<std::uint64_t>(pos_) + 2 > end_) {
        failed_ = true;
        return false;
    }
    const std::uint8_t* p = base_ + pos_;
    const std::uint8_t nameLength = p[0];
    const std::uint8_t valueLength = p[1];
    // A record holds two length bytes, the name, a NUL, the value and a NUL. With a name of 3 and
    // a value of 5 the value starts at byte 6 and the record takes 12 bytes.
    const std::uint64_t next = std::uint64_t{pos_} + 4 + nameLength + valueLength;
    if (next > end_) {
        failed_ = true;
        return false;
    }
    record.address = p;
    // The views point into the entry, leave out the NULs and are valid as long as the entry is.
    record.name = std::string_view(reinterpret_cast<const char*>(p + 2), nameLength);
    record.value = std::string_view(reinterpret_cast<const char*>(p + 3 + nameLength), valueLength);
    pos_ = static_cast<std::uint32_t>(next);
    --left_;
    return true;
}

std::uint32_t EnumValueSize(std::uint32_t flags, std::uint32_t size) noexcept {
    // A size in bits is rounded up to whole bytes: 1 gives 1 and 9 gives 2. Adding 7 in 64 bits
    // keeps a size near the 32-bit limit from wrapping.
    const std::uint64_t bytes =
        (flags & QvKpw::DatatypeFlag::BitSized) != 0 ? (std::uint64_t{size} + 7) / 8 : std::uint64_t{size};
    return bytes > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<std::uint32_t>(bytes);
}

}  // namespace QvMeasSrv
