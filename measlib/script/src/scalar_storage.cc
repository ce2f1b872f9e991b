// Storage managers of single values (scalars, texts, GUID, TIMER, LIST), the
// typed setters and the text holders.
#include "measlib/script/scalar_storage.h"

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <utility>

#include "measlib/foundation/value_text.h"
#include "measlib/script/collections.h"
#include "plain_scalar_section.h"
#include "storage_internal.h"
#include "text_holder_internal.h"

namespace QvMeasSrv {

using namespace ScriptDetail;

// Stores single values in an Object and gives them back. Scalars, GUIDs and text holders lie in
// the object's 16 storage bytes, timers and lists in heap records whose address is stored there;
// the manager set beside them knows how to move, copy, destroy and describe each kind. Setters
// build the bytes, set the manager, then replace the type entry, and getters follow references and
// ask for a tag by address. A holder's heap buffer has one owner at a time, while a list record
// may be shared until someone asks to change it.
const TypeTag kStringTag{"STRING"};
const TypeTag kWstringTag{"WSTRING"};
const TypeTag kGuidTag{"GUID"};
const TypeTag kTimerTag{"TIMER"};
const TypeTag kListTag{"LIST"};

namespace {

// --- scalars ----------------------------------------------------------------------------

constexpr const char* kScalarTagNames[14] = {"",     "BOOL",  "SINT",  "INT",  "DINT",  "LINT",    "USINT",
                                             "UINT", "UDINT", "ULINT", "REAL", "LREAL", "COMPLEX", "LCOMPLEX"};

// Each element type gets a tag object of its own. Queries compare tag addresses and not names, so
// two types never answer for each other.
template <TypeId T>
struct ScalarKind {
    static const TypeTag tag;
};
// The name is picked by the numeric value of T, so the order of kScalarTagNames must follow the
// numbering of TypeId.
template <TypeId T>
const TypeTag ScalarKind<T>::tag{kScalarTagNames[static_cast<int>(T)]};

// The manager of the scalars of type T, `manager` (ScalarManager<T> or
// ComplexManager<T>).
template <TypeId T>
[[gnu::always_inline]] inline void* ManageScalar(StorageAction action, Object* self, Object* other, const TypeTag* tag,
                                                 void* info, StorageManager manager) {
    // Scalars own nothing outside the object, so moving and copying are plain byte work and
    // Destroy only marks the object empty. The manager comes in as an argument because this body
    // is inlined into several managers and the target has to receive the address of the right one.
    switch (action) {
        case StorageAction::TypeQuery: return tag == &ScalarKind<T>::tag ? self->Storage() : nullptr;
        case StorageAction::Move: MoveBytes(self, other, manager); return nullptr;
        case StorageAction::Copy: CopyBytes(self, other, manager); return nullptr;
        case StorageAction::Destroy: BecomeEmpty(self); return nullptr;
        case StorageAction::TypeTag: return const_cast<TypeTag*>(&ScalarKind<T>::tag);
        case StorageAction::Layout: WriteLayout(info, ScalarLayoutWord(T)); return nullptr;
        case StorageAction::Sizes: WriteSizes(info, ElementByteSize(T), ElementByteSize(T)); return nullptr;
        case StorageAction::Dims: WriteScalarDims(info); return nullptr;
        case StorageAction::Data:
            // Layout, sizes and dimensions depend on the type alone and can be asked without an
            // object; only the data address needs one.
            if (self != nullptr)
                WriteData(info, self->Storage(), self->Storage());
            return nullptr;
        default: return nullptr;
    }
}

// The managers of BOOL ... LREAL, which the plain scalars' section holds
// alone (see plain_scalar_section.h), and those of COMPLEX and LCOMPLEX
// beside them.
// (Each one its own specialisation: the compiler puts no instance of a
// template into a section of its own.)
template <TypeId T>
void* ScalarManager(StorageAction action, Object* self, Object* other, const TypeTag* tag, void* info);
// Each specialisation passes its own address on, so a moved or copied value keeps a manager from
// the plain section.
#define QV_PLAIN_SCALAR_MANAGER(T)                                                                                     \
    template <>                                                                                                        \
    [[gnu::section(QV_PLAIN_SCALAR_SECTION)]] void* ScalarManager<T>(StorageAction action, Object * self,              \
                                                                     Object * other, const TypeTag* tag, void* info) { \
        return ManageScalar<T>(action, self, other, tag, info, &ScalarManager<T>);                                     \
    }
// The general ScalarManager is declared but has no body. A plain type added to kScalarManagers
// therefore also needs a line here, or the program does not link.
QV_PLAIN_SCALAR_MANAGER(TypeId::BOOL)
QV_PLAIN_SCALAR_MANAGER(TypeId::SINT)
QV_PLAIN_SCALAR_MANAGER(TypeId::INT)
QV_PLAIN_SCALAR_MANAGER(TypeId::DINT)
QV_PLAIN_SCALAR_MANAGER(TypeId::LINT)
QV_PLAIN_SCALAR_MANAGER(TypeId::USINT)
QV_PLAIN_SCALAR_MANAGER(TypeId::UINT)
QV_PLAIN_SCALAR_MANAGER(TypeId::UDINT)
QV_PLAIN_SCALAR_MANAGER(TypeId::ULINT)
QV_PLAIN_SCALAR_MANAGER(TypeId::REAL)
QV_PLAIN_SCALAR_MANAGER(TypeId::LREAL)
#undef QV_PLAIN_SCALAR_MANAGER
template <TypeId T>
void* ComplexManager(StorageAction action, Object* self, Object* other, const TypeTag* tag, void* info) {
    // Same behaviour as the plain scalars; a template of its own keeps these two out of the plain
    // section.
    return ManageScalar<T>(action, self, other, tag, info, &ComplexManager<T>);
}

// Indexed by the value of TypeId, as are kScalarTags and kScalarTagNames, so the three must change
// together. Slot 0 is null because no element type has that number.
constexpr StorageManager kScalarManagers[14] = {
    nullptr,
    &ScalarManager<TypeId::BOOL>,
    &ScalarManager<TypeId::SINT>,
    &ScalarManager<TypeId::INT>,
    &ScalarManager<TypeId::DINT>,
    &ScalarManager<TypeId::LINT>,
    &ScalarManager<TypeId::USINT>,
    &ScalarManager<TypeId::UINT>,
    &ScalarManager<TypeId::UDINT>,
    &ScalarManager<TypeId::ULINT>,
    &ScalarManager<TypeId::REAL>,
    &ScalarManager<TypeId::LREAL>,
    &ComplexManager<TypeId::COMPLEX>,
    &ComplexManager<TypeId::LCOMPLEX>,
};

// Must match kScalarManagers slot by slot: a manager answers only the tag of its own type, so a
// shifted entry would make queries for that type come back null.
const TypeTag* const kScalarTags[14] = {
    nullptr,
    &ScalarKind<TypeId::BOOL>::tag,
    &ScalarKind<TypeId::SINT>::tag,
    &ScalarKind<TypeId::INT>::tag,
    &ScalarKind<TypeId::DINT>::tag,
    &ScalarKind<TypeId::LINT>::tag,
    &ScalarKind<TypeId::USINT>::tag,
    &ScalarKind<TypeId::UINT>::tag,
    &ScalarKind<TypeId::UDINT>::tag,
    &ScalarKind<TypeId::ULINT>::tag,
    &ScalarKind<TypeId::REAL>::tag,
    &ScalarKind<TypeId::LREAL>::tag,
    &ScalarKind<TypeId::COMPLEX>::tag,
    &ScalarKind<TypeId::LCOMPLEX>::tag,
};

// Installs `size` bytes of a scalar value with its manager, then the entry.
Result InstallScalar(Object& target, TypeId type, const void* value, IQvMeasTypeEntry* entry) {
    // The short way for the frequent case of a scalar written over a scalar: no temporary and no
    // destruction of the old value.
    if (IsPlainManager(target.Manager())) {
        // The old value (empty, a reference, a scalar) owns nothing: the
        // new one is written over it.
        std::memset(target.Storage(), 0, 16);
        // Without a value the zeroed bytes stand, so null means the type's zero. With one, only
        // the type's own bytes are copied and the rest of the 16 stay zero: an INT fills 2 and
        // leaves 14.
        if (value != nullptr)
            std::memcpy(target.Storage(), value, ElementByteSizeConst(type));
        target.SetManager(kScalarManagers[static_cast<int>(type)]);
        Object::ReplaceTypeEntry(target, entry);
        return Result();
    }
    // Here the old value may own something, such as a text buffer or a record, so the new one is
    // built apart and InstallValue replaces the old one through the managers.
    Object temporary;
    if (value != nullptr)
        std::memcpy(temporary.Storage(), value, ElementByteSize(type));
    temporary.SetManager(kScalarManagers[static_cast<int>(type)]);
    Object::InstallValue(target, temporary);
    Object::ReplaceTypeEntry(target, entry);
    return Result();
}

// One manager for both text kinds. Form supplies the operations on the 16-byte holder, whose
// characters lie inside it when short and in a heap buffer when long.
template <class Form, const TypeTag* Tag, std::uint64_t Word, std::uint32_t ElementSize>
void* TextManager(StorageAction action, Object* self, Object* other, const TypeTag* tag, void* info) {
    switch (action) {
        case StorageAction::TypeQuery: return tag == Tag ? self->Storage() : nullptr;
        case StorageAction::Move:
            // Moving copies the holder and then makes the source forget its buffer without freeing
            // it. Releasing the source here would leave the target with a dangling address.
            std::memcpy(other->Storage(), self->Storage(), 16);
            Form::Clear(self->Storage());
            other->SetManager(self->Manager());
            BecomeEmpty(self);
            return nullptr;
        case StorageAction::Copy:
            // Form makes the copy, because copying the 16 bytes as they are would leave two
            // holders owning one buffer.
            Form::Copy(self->Storage(), other->Storage());
            other->SetManager(self->Manager());
            return nullptr;
        case StorageAction::Destroy:
            Form::Release(self->Storage());
            std::memset(self->Storage(), 0, 16);
            BecomeEmpty(self);
            return nullptr;
        case StorageAction::TypeTag: return const_cast<TypeTag*>(Tag);
        case StorageAction::Layout: WriteLayout(info, Word); return nullptr;
        // The holder's size and the size of one character: 1 for a byte text, 2 for a wide one.
        case StorageAction::Sizes: WriteSizes(info, 16, ElementSize); return nullptr;
        case StorageAction::Dims:
            // A text is described as a single dimension with its current length.
            if (self != nullptr)
                WriteDims(info, 1, Form::Length(self->Storage()), 1, 1);
            return nullptr;
        case StorageAction::Data:
            // The two addresses differ in role: the first is the holder, the second its
            // characters, which for a long text lie in the heap buffer.
            if (self != nullptr)
                WriteData(info, self->Storage(), Form::Data(self->Storage()));
            return nullptr;
        default: return nullptr;
    }
}

// --- GUID, TIMER, LIST ---------------------------------------------------------------------------

void* GuidManagerImpl(StorageAction action, Object* self, Object* other, const TypeTag* tag, void* info) {
    switch (action) {
        case StorageAction::TypeQuery: return tag == &kGuidTag ? self->Storage() : nullptr;
        // Passes GuidManager and not this function, so that a GUID is recognised by one manager
        // address.
        case StorageAction::Move: MoveBytes(self, other, &GuidManager); return nullptr;
        case StorageAction::Copy: CopyBytes(self, other, &GuidManager); return nullptr;
        case StorageAction::Destroy: BecomeEmpty(self); return nullptr;
        case StorageAction::TypeTag: return const_cast<TypeTag*>(&kGuidTag);
        case StorageAction::Layout: WriteLayout(info, 0x2000C020); return nullptr;
        case StorageAction::Sizes: WriteSizes(info, 16, 16); return nullptr;
        case StorageAction::Dims: WriteScalarDims(info); return nullptr;
        case StorageAction::Data:
            if (self != nullptr)
                WriteData(info, self->Storage(), self->Storage());
            return nullptr;
        default: return nullptr;
    }
}

// Managers that keep the address of a heap record in the first word.
template <class Record, const TypeTag* Tag, std::uint64_t Word, std::uint32_t Size>
struct RecordKind {
    // Null if the object's word holds no record.
    static Record* Get(const Object* self) noexcept { return static_cast<Record*>(LoadPointer(self)); }

    // The caller supplies how a record is copied and destroyed. That is how timers get a record
    // each while lists can share one, with the rest of the handling in common.
    static void* Manage(StorageAction action, Object* self, Object* other, const TypeTag* tag, void* info,
                        StorageManager manager, Record* (*copy)(const Record&), void (*destroy)(Record*)) {
        switch (action) {
            case StorageAction::TypeQuery: return tag == Tag ? Get(self) : nullptr;
            case StorageAction::HolderAddress: return self->Storage();
            case StorageAction::Move: MoveBytes(self, other, manager); return nullptr;
            case StorageAction::Copy: {
                Record* source = Get(self);
                // The copy may be a new record or, for a list, the same one with one more holder;
                // the code below stores either alike.
                Record* copy_record = source != nullptr ? copy(*source) : nullptr;
                ClearStorage(other);
                if (source != nullptr && copy_record == nullptr) {
                    other->SetManager(&EmptyManager);  // no memory: the copy stays empty
                    return nullptr;
                }
                // A source without a record reaches this line too and gives a copy that has the
                // manager but a null record.
                StorePointer(other, copy_record);
                other->SetManager(manager);
                return nullptr;
            }
            case StorageAction::Destroy:
                // Called even when the record is null, so a destroy function has to accept null;
                // both of those used here do.
                destroy(Get(self));
                ClearStorage(self);
                BecomeEmpty(self);
                return nullptr;
            case StorageAction::TypeTag: return const_cast<TypeTag*>(Tag);
            default: break;
        }
        // Only now, since the kind's tag can be asked for without an object. Without a record the
        // describing actions leave `info` unwritten.
        Record* record = self != nullptr ? Get(self) : nullptr;
        if (record == nullptr)
            return nullptr;
        switch (action) {
            case StorageAction::Layout: WriteLayout(info, Word); break;
            case StorageAction::Sizes: WriteSizes(info, Size, Size); break;
            case StorageAction::Dims: WriteScalarDims(info); break;
            case StorageAction::Data: WriteData(info, record, record); break;
            default: break;
        }
        return nullptr;
    }
};

using TimerKind = RecordKind<TimerRecord, &kTimerTag, 0x2000C020, 24>;
using ListKind = RecordKind<ListRecord, &kListTag, kListLayoutWord, kListRecordSize>;

// Returns null when memory runs out instead of throwing, which Manage turns into an empty copy.
TimerRecord* CopyTimer(const TimerRecord& r) { return new (std::nothrow) TimerRecord(r); }
void DestroyTimer(TimerRecord* r) { delete r; }
// A copy shares the record (see ListRecord::Shared()), or takes a copy of
// it whole, each whole element copied through its own manager.
ListRecord* CopyList(const ListRecord& r) {
    // When Share() agrees, the same record is returned and the const_cast only restores the
    // pointer type the storage word needs. Its contents must then stay unchanged until a holder
    // has called OwnListRecord.
    if (r.Share())
        return const_cast<ListRecord*>(&r);
    return new ListRecord(r);
}
// The order matters: Leave() gives up this holder's part, and GoesNow() is asked only if Leave()
// returned true. Each holder must come here just once, or the record would go while another still
// uses it.
void DestroyList(ListRecord* r) {
    if (r != nullptr && r->Leave() && r->GoesNow())
        delete r;  // each element: type entry released, value destroyed
}

}  // namespace

StorageManager ScriptDetail::ScalarManagerOf(TypeId type) noexcept {
    // The range test makes this usable with a number that is no element type: 0 and anything from
    // 14 up give null.
    const auto index = static_cast<std::uint8_t>(type);
    return index < 14 ? kScalarManagers[index] : nullptr;
}

std::uint8_t ScriptDetail::PlainScalarTypeOf(StorageManager manager) noexcept {
    // Starts at 1, so a null manager does not match the empty slot 0 and gives 0, the answer for
    // no scalar. The DINT manager is found at 4. COMPLEX and LCOMPLEX, at 12 and 13, are reported
    // as well.
    for (std::uint8_t type = 1; type < 14; ++type) {
        if (kScalarManagers[type] == manager)
            return type;
    }
    return 0;
}

// StringManager forwards to the TextManager instance, and the two have different addresses, so a
// value carrying either one counts as a text.
bool ScriptDetail::IsStringHolderManager(StorageManager manager) noexcept {
    return manager == &StringManager || manager == &TextManager<ByteText, &kStringTag, kStringLayoutWord, 1>;
}

bool ScriptDetail::IsWstringHolderManager(StorageManager manager) noexcept {
    return manager == &WstringManager || manager == &TextManager<WideText, &kWstringTag, 0x1E760802F, 2>;
}

// Makes room for a text whose characters the caller fills in. The old storage is overwritten
// without being released, so the target must own nothing. On false its bytes are zero and its
// manager is unchanged.
bool ScriptDetail::MakeStringOfLength(Object& target, std::uint32_t length) noexcept {
    unsigned char* bytes = target.Storage();
    std::memset(bytes, 0, 16);
    // A short text needs no allocation; its characters start as zeros.
    if (length <= ByteText::kLimit) {
        ByteText::SetShortLength(bytes, length);
    } else {
        // The largest 32-bit length is refused, which matches the limit of 0xFFFFFFFE in
        // SetStringFromText.
        if (length == 0xFFFFFFFFu)
            return false;
        // One byte more for the closing zero, added in size_t so that the sum does not wrap at 32
        // bits. The other characters are not initialised.
        auto* buffer = static_cast<char*>(std::malloc(static_cast<std::size_t>(length) + 1));
        if (buffer == nullptr)
            return false;
        buffer[length] = '\0';
        // Length and capacity both leave out the closing zero.
        StoreLong(bytes, buffer, length, length);
    }
    // Set last, once the bytes form a valid holder.
    target.SetManager(&StringManager);
    return true;
}

void* StringManager(StorageAction action, Object* self, Object* other, const TypeTag* tag, void* info) {
    return TextManager<ByteText, &kStringTag, kStringLayoutWord, 1>(action, self, other, tag, info);
}

void* WstringManager(StorageAction action, Object* self, Object* other, const TypeTag* tag, void* info) {
    return TextManager<WideText, &kWstringTag, 0x1E760802F, 2>(action, self, other, tag, info);
}

void* GuidManager(StorageAction action, Object* self, Object* other, const TypeTag* tag, void* info) {
    return GuidManagerImpl(action, self, other, tag, info);
}

void* TimerManager(StorageAction action, Object* self, Object* other, const TypeTag* tag, void* info) {
    return TimerKind::Manage(action, self, other, tag, info, &TimerManager, &CopyTimer, &DestroyTimer);
}

void* ListManager(StorageAction action, Object* self, Object* other, const TypeTag* tag, void* info) {
    return ListKind::Manage(action, self, other, tag, info, &ListManager, &CopyList, &DestroyList);
}

StorageManager ScalarManagerFor(TypeId type) noexcept {
    // Tests the type first, as the table is read without a range check. ScalarTagFor does the
    // same, and both give null for a type that is no element type.
    return IsElementTypeId(type) ? kScalarManagers[static_cast<int>(type)] : nullptr;
}

const TypeTag* ScalarTagFor(TypeId type) noexcept {
    return IsElementTypeId(type) ? kScalarTags[static_cast<int>(type)] : nullptr;
}

// --- StringHolder / WstringHolder ---------------------------------------------------------------

void StringHolder::Clear() noexcept { ByteText::Clear(bytes); }
std::uint32_t StringHolder::LengthOf(const unsigned char* b) noexcept { return ByteText::Length(b); }
char* StringHolder::DataOf(const unsigned char* b) noexcept { return ByteText::Data(b); }
void StringHolder::Release(unsigned char* b) noexcept { ByteText::Release(b); }
void StringHolder::CopyRaw(const unsigned char* source, unsigned char* target) noexcept {
    ByteText::Copy(source, target);
}
std::uint32_t StringHolder::Capacity() const noexcept {
    // The stored capacity word also carries the long mark, which is masked off: a word of kLongBit
    // with 100 gives 100. A short text has the fixed inline capacity.
    return IsLong() ? (LoadLong(bytes).capacity & ~kLongBit) : kInlineLimit;
}
StringHolder::StringHolder(StringHolder&& other) noexcept {
    // The bytes are taken as they are, buffer address included; clearing `other` afterwards leaves
    // one owner.
    std::memcpy(bytes, other.bytes, 16);
    other.Clear();
}
StringHolder& StringHolder::operator=(StringHolder&& other) noexcept {
    // Without this test, moving a holder onto itself would free the buffer and then keep its
    // address.
    if (this != &other) {
        Release(bytes);
        std::memcpy(bytes, other.bytes, 16);
        other.Clear();
    }
    return *this;
}
StringHolder StringHolder::FromText(const char* text) noexcept {
    StringHolder holder;
    // Null counts as the empty text.
    const std::size_t length = text == nullptr ? 0 : std::strlen(text);
    ByteText::Build(holder.bytes, text, static_cast<std::uint32_t>(length));
    return holder;
}
// The length decides, so the text may contain zero bytes and need not end in one.
StringHolder StringHolder::FromBytes(const char* text, std::uint32_t length) noexcept {
    StringHolder holder;
    ByteText::Build(holder.bytes, text, length);
    return holder;
}

// The wide holder keeps the same ownership rules as StringHolder; lengths and capacities count
// 16-bit units, not bytes.
void WstringHolder::Clear() noexcept { WideText::Clear(bytes); }
std::uint32_t WstringHolder::LengthOf(const unsigned char* b) noexcept { return WideText::Length(b); }
char16_t* WstringHolder::DataOf(const unsigned char* b) noexcept { return WideText::Data(b); }
void WstringHolder::Release(unsigned char* b) noexcept { WideText::Release(b); }
void WstringHolder::CopyRaw(const unsigned char* source, unsigned char* target) noexcept {
    WideText::Copy(source, target);
}
std::uint32_t WstringHolder::Capacity() const noexcept {
    // Masks off the long mark in the same way as StringHolder::Capacity.
    return IsLong() ? (LoadLong(bytes).capacity & ~kLongBit) : kInlineLimit;
}
WstringHolder::WstringHolder(WstringHolder&& other) noexcept {
    std::memcpy(bytes, other.bytes, 16);
    other.Clear();
}
WstringHolder& WstringHolder::operator=(WstringHolder&& other) noexcept {
    // Guards the Release that follows against a holder moved onto itself.
    if (this != &other) {
        Release(bytes);
        std::memcpy(bytes, other.bytes, 16);
        other.Clear();
    }
    return *this;
}
WstringHolder WstringHolder::FromText(const char16_t* text) noexcept {
    WstringHolder holder;
    std::size_t length = 0;
    if (text != nullptr) {
        // Counts units up to the zero unit, as strlen works on bytes only and would stop at the
        // first zero half of a unit.
        while (text[length] != 0)
            ++length;
    }
    WideText::Build(holder.bytes, text, static_cast<std::uint32_t>(length));
    return holder;
}
// `length` is a count of 16-bit units: a text of 6 bytes is passed as 3.
WstringHolder WstringHolder::FromUnits(const char16_t* text, std::uint32_t length) noexcept {
    WstringHolder holder;
    WideText::Build(holder.bytes, text, length);
    return holder;
}

// --- timers -----------------------------------------------------------------------------------------

std::int64_t TimerRecord::ClockMilliseconds() noexcept {
    timespec now{};
    // The monotonic clock does not jump when the time of day is set, so a running timer is not cut
    // short or stretched.
    clock_gettime(CLOCK_MONOTONIC, &now);
    const std::uint64_t ns =
        static_cast<std::uint64_t>(now.tv_sec) * 1000000000ull + static_cast<std::uint64_t>(now.tv_nsec);
    // Cut to 32 bits and then widened, so the result is never negative. 5 s and 250000000 ns give
    // 5250; at 4294968 s the count of 4294968000 ms has wrapped and gives 704.
    return static_cast<std::int64_t>(static_cast<std::uint32_t>(ns / 1000000ull));
}

void TimerRecord::Start(std::uint32_t duration) noexcept {
    // Starting returns the timer to the real clock, even if a fixed time was set before.
    nowOverride = kUseClock;
    start = ClockMilliseconds();
    // The sum is kept in 64 bits and is not wrapped: a start of 4294967000 and a duration of 1000
    // give 4294968000, above any value the clock returns. It therefore cannot be compared with the
    // clock directly.
    deadline = start + static_cast<std::int64_t>(duration);
}

// With the clock, times are 32-bit milliseconds that wrap about every 49.7
// days: the time passed since the start is taken modulo 2^32, so a timer
// whose start and deadline lie on two sides of a wrap still runs its full
// duration.
bool TimerRecord::IsElapsed() const noexcept {
    // A fixed time is compared with the deadline as it is, without the wrap arithmetic.
    if (nowOverride != kUseClock)
        return nowOverride >= deadline;
    const std::uint64_t duration = static_cast<std::uint64_t>(deadline - start);
    // The cast to 32 bits takes the difference modulo 2^32. With a start of 4294967000 and a clock
    // now at 704, the difference of -4294966296 becomes 1000, so a timer of 1000 ms has just
    // elapsed.
    const std::uint32_t passed = static_cast<std::uint32_t>(ClockMilliseconds() - start);
    // A deadline not after the start counts as elapsed at once. The test is needed because a
    // negative duration, cast to unsigned above, would be enormous.
    return deadline <= start || passed >= duration;
}

std::uint32_t TimerRecord::Remaining() const noexcept {
    if (nowOverride != kUseClock)
        return deadline > nowOverride ? static_cast<std::uint32_t>(deadline - nowOverride) : 0;
    // Must come before the subtraction below, which would turn a negative duration into a huge
    // unsigned one.
    if (deadline <= start)
        return 0;
    const std::uint64_t duration = static_cast<std::uint64_t>(deadline - start);
    const std::uint32_t passed = static_cast<std::uint32_t>(ClockMilliseconds() - start);
    // Stops at 0 instead of wrapping below it: a duration of 1000 with 300 passed leaves 700, and
    // with 1200 passed leaves 0.
    return passed >= duration ? 0 : static_cast<std::uint32_t>(duration - passed);
}

// --- setters ---------------------------------------------------------------------------------------

Result Object::SetBool(Object& target, bool value, IQvMeasTypeEntry* entry) {
    // Stores exactly 1 or 0. SetBoolByte below keeps the byte it is given, so a 2 stays a 2.
    const std::uint8_t byte = value ? 1 : 0;
    return InstallScalar(target, TypeId::BOOL, &byte, entry);
}
Result Object::SetBoolByte(Object& target, std::uint8_t byte, IQvMeasTypeEntry* entry) {
    return InstallScalar(target, TypeId::BOOL, &byte, entry);
}
Result Object::SetSint(Object& target, std::int8_t value, IQvMeasTypeEntry* entry) {
    // InstallScalar copies as many bytes as the TypeId calls for, so in this and the following
    // setters the TypeId and the width of the C++ parameter must agree.
    return InstallScalar(target, TypeId::SINT, &value, entry);
}
Result Object::SetInt(Object& target, std::int16_t value, IQvMeasTypeEntry* entry) {
    return InstallScalar(target, TypeId::INT, &value, entry);
}
Result Object::SetDint(Object& target, std::int32_t value, IQvMeasTypeEntry* entry) {
    return InstallScalar(target, TypeId::DINT, &value, entry);
}
Result Object::SetLint(Object& target, std::int64_t value, IQvMeasTypeEntry* entry) {
    return InstallScalar(target, TypeId::LINT, &value, entry);
}
Result Object::SetUsint(Object& target, std::uint8_t value, IQvMeasTypeEntry* entry) {
    return InstallScalar(target, TypeId::USINT, &value, entry);
}
Result Object::SetUint(Object& target, std::uint16_t value, IQvMeasTypeEntry* entry) {
    return InstallScalar(target, TypeId::UINT, &value, entry);
}
Result Object::SetUdint(Object& target, std::uint32_t value, IQvMeasTypeEntry* entry) {
    return InstallScalar(target, TypeId::UDINT, &value, entry);
}
Result Object::SetUlint(Object& target, std::uint64_t value, IQvMeasTypeEntry* entry) {
    return InstallScalar(target, TypeId::ULINT, &value, entry);
}
Result Object::SetReal(Object& target, float value, IQvMeasTypeEntry* entry) {
    return InstallScalar(target, TypeId::REAL, &value, entry);
}
Result Object::SetLreal(Object& target, double value, IQvMeasTypeEntry* entry) {
    return InstallScalar(target, TypeId::LREAL, &value, entry);
}
Result Object::SetComplex(Object& target, const float (&value)[2], IQvMeasTypeEntry* entry) {
    // The array reference fixes the count at two parts, copied together as one element.
    return InstallScalar(target, TypeId::COMPLEX, value, entry);
}
Result Object::SetLcomplex(Object& target, const double (&value)[2], IQvMeasTypeEntry* entry) {
    // Two doubles take up 16 bytes, the whole of the storage.
    return InstallScalar(target, TypeId::LCOMPLEX, value, entry);
}

bool Object::SetScalarBytes(Object& target, TypeId type, const void* value, IQvMeasTypeEntry* entry) {
    // Unlike the typed setters, this takes a type known only at run time, and one that is no
    // element type leaves the target untouched. `value` must offer the type's full byte size, or
    // be null for zero.
    if (!IsElementTypeId(type))
        return false;
    (void)InstallScalar(target, type, value, entry);
    return true;
}

Result Object::SetString(Object& target, StringHolder& holder, IQvMeasTypeEntry* entry) {
    Object temporary;
    std::memcpy(temporary.Storage(), holder.bytes, 16);
    // The buffer now belongs to the temporary. Clearing the holder here keeps its destructor or
    // next assignment from touching a buffer it has given away; the caller is left with an empty
    // text.
    holder.Clear();
    temporary.SetManager(&StringManager);
    InstallValue(target, temporary);
    ReplaceTypeEntry(target, entry);
    return Result();
}

// Takes over the holder's buffer just as SetString does, and leaves the holder empty.
Result Object::SetWstring(Object& target, WstringHolder& holder, IQvMeasTypeEntry* entry) {
    Object temporary;
    std::memcpy(temporary.Storage(), holder.bytes, 16);
    holder.Clear();
    temporary.SetManager(&WstringManager);
    InstallValue(target, temporary);
    ReplaceTypeEntry(target, entry);
    return Result();
}

// Copies the text, so the holder keeps its own, and does not touch the target's type entry, in
// contrast to SetString.
Object& Object::AssignStringCopy(Object& target, const StringHolder& holder) {
    Object temporary;
    ByteText::Copy(holder.bytes, temporary.Storage());
    temporary.SetManager(&StringManager);
    InstallValue(target, temporary);
    return target;
}

Result Object::SetStringFromText(Object& target, const char* text, std::size_t length) {
    // Texts longer than a holder can count become the empty text.
    StringHolder holder =
        length > 0xFFFFFFFEu ? StringHolder() : StringHolder::FromBytes(text, static_cast<std::uint32_t>(length));
    // The local holder gives its buffer up to the target, so the text is copied only once. The
    // target ends without a type entry.
    return SetString(target, holder, nullptr);
}

Result Object::SetTimer(Object& target, const TimerRecord& record, IQvMeasTypeEntry* entry) {
    // Copied before the target changes, so `record` may be the very one the target holds.
    auto* copy = new TimerRecord(record);
    Object temporary;
    StorePointer(&temporary, copy);
    temporary.SetManager(&TimerManager);
    InstallValue(target, temporary);
    ReplaceTypeEntry(target, entry);
    return Result();
}

Result Object::SetList(Object& target, const ListRecord& record, IQvMeasTypeEntry* entry) {
    Object temporary;
    // Also done before the target is touched, which allows a list to be set from the target's own
    // record.
    ListRecord::Clone(temporary, record);
    InstallValue(target, temporary);
    ReplaceTypeEntry(target, entry);
    return Result();
}

Result Object::SetGuid(Object& target, const void* bytes16) {
    Object temporary;
    // Reads 16 bytes without a null test, so the caller must pass a full GUID.
    std::memcpy(temporary.Storage(), bytes16, 16);
    temporary.SetManager(&GuidManager);
    InstallValue(target, temporary);
    ReplaceTypeEntry(target, nullptr);
    return Result();
}

// Points into the storage of the object that holds the value, or is null for another kind. The
// address is good only while that object keeps this value.
const unsigned char* Object::GetGuidBytes() const noexcept {
    return static_cast<const unsigned char*>(Deref(this)->Act(StorageAction::TypeQuery, nullptr, &kGuidTag));
}

// Gives the live record, not a copy: changes made through it change the timer held by the object,
// even though the method is const.
TimerRecord* Object::GetTimer() const noexcept {
    return static_cast<TimerRecord*>(Deref(this)->Act(StorageAction::TypeQuery, nullptr, &kTimerTag));
}

ListRecord* Object::GetList() const {
    Object* held = const_cast<Object*>(Deref(this));
    auto* list = KnownRecord<ListRecord>(held, &ListManager, &kListTag);
    // The caller may change the list it gets, so a shared record is first replaced by one this
    // value owns alone. Without that, a change would show up in the other values that share it.
    if (list != nullptr && list->Shared()) [[unlikely]]
        return ScriptDetail::OwnListRecord(*held);
    return list;
}

// For reading only: leaves a shared record shared, and so avoids the copy GetList may make. The
// const result keeps callers from changing what other values see.
const ListRecord* Object::PeekList() const noexcept {
    return KnownRecord<ListRecord>(Deref(this), &ListManager, &kListTag);
}

// Expects an object that really holds a list record, as it neither asks the manager nor tests for
// null.
ListRecord* ScriptDetail::OwnListRecord(Object& held) {
    auto* shared = static_cast<ListRecord*>(LoadPointer(&held));
    // The order keeps the object whole: the copy reads the shared record, so that one is given up
    // last, and if the copy throws, `held` still has its old record.
    auto* own = new ListRecord(*shared);
    StorePointer(&held, own);
    DestroyList(shared);
    return own;
}

// Dropping the Result here and in the factories below loses nothing, as InstallScalar returns
// success on both its paths.
Object Object::FromBool(bool value) noexcept {
    Object o;
    (void)SetBool(o, value);
    return o;
}
Object Object::FromUdint(std::uint32_t value) noexcept {
    Object o;
    (void)SetUdint(o, value);
    return o;
}
Object Object::FromLint(std::int64_t value) noexcept {
    Object o;
    (void)SetLint(o, value);
    return o;
}
Object Object::FromLreal(double value) noexcept {
    Object o;
    (void)SetLreal(o, value);
    return o;
}
Object Object::FromComplex(const float (&value)[2]) noexcept {
    Object o;
    (void)SetComplex(o, value);
    return o;
}
Object Object::FromLcomplex(const double (&value)[2]) noexcept {
    Object o;
    (void)SetLcomplex(o, value);
    return o;
}

// --- small texts ---------------------------------------------------------------------------------------

namespace {
std::string FormatValue(TypeId type, const void* value, std::size_t size, const char* format) {
    std::string text;
    // A failed conversion gives the empty text, with anything already written removed, so callers
    // cannot tell the reason for the failure.
    if (!ValueToStdString(type, value, size, text, format).IsOk())
        text.clear();
    return text;
}
}  // namespace

// The byte count passed on must be the size of the value: 1 for SINT and USINT, 2 for INT.
std::string FormatSint(std::int8_t value, const char* format) { return FormatValue(TypeId::SINT, &value, 1, format); }
std::string FormatInt(std::int16_t value, const char* format) { return FormatValue(TypeId::INT, &value, 2, format); }
std::string FormatUsint(std::uint8_t value, const char* format) {
    return FormatValue(TypeId::USINT, &value, 1, format);
}

bool StringViewEquals(const char* text, std::size_t length, const char* cstring) noexcept {
    // A null `cstring` counts as the empty text and so equals a text of length 0.
    const std::size_t other = cstring == nullptr ? 0 : std::strlen(cstring);
    // The lengths are compared first, so memcmp stays inside both texts; for length 0 it is
    // skipped, which lets `text` be null. Four bytes `a`, `b`, zero, `c` do not equal "ab", as 4
    // is not 2.
    return other == length && (length == 0 || std::memcmp(text, cstring, length) == 0);
}

}  // namespace QvMeasSrv
