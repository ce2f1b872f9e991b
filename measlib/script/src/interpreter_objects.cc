// Instructions of the interpreter that work on composite values: literals of
// containers, subscripts, for-in iterators, classes, instances and
// properties.
#include <cstring>
#include <utility>

#include "interpreter_values.h"
#include "list_element_use.h"
#include "operator_failures.h"
#include "measlib/model/type_entry_queries.h"
#include "measlib/script/factories.h"
#include "measlib/script/runtime_objects.h"
#include "measlib/script/scalar_storage.h"
#include "measlib/script/struct_objects.h"
#include "measlib/script/view_storage.h"
#include "storage_internal.h"
#include "text_holder_internal.h"

namespace QvMeasSrv {

using ScriptDetail::Fail;
using ScriptDetail::FailText;
using ScriptDetail::StorePointer;

namespace {

const TypeTag kIteratorTag{"ITERATOR"};

}  // namespace

void* IteratorManager(StorageAction action, Object* self, Object* other, const TypeTag* tag, void* info) {
    using namespace ScriptDetail;
    auto* iterator = self != nullptr ? static_cast<ForInIterator*>(LoadPointer(self)) : nullptr;
    switch (action) {
        case StorageAction::TypeQuery: return tag == &kIteratorTag ? iterator : nullptr;
        case StorageAction::Move: MoveBytes(self, other, &IteratorManager); return nullptr;
        case StorageAction::Copy:
            ClearStorage(other);
            other->SetManager(&EmptyManager);
            if (iterator != nullptr) {
                StorePointer(other, new ForInIterator(*iterator));
                other->SetManager(&IteratorManager);
            }
            return nullptr;
        case StorageAction::Destroy:
            delete iterator;
            ClearStorage(self);
            BecomeEmpty(self);
            return nullptr;
        case StorageAction::TypeTag: return const_cast<TypeTag*>(&kIteratorTag);
        case StorageAction::Layout: WriteLayout(info, 0x20008020); return nullptr;
        case StorageAction::Sizes: WriteSizes(info, 16, 16); return nullptr;
        case StorageAction::Dims: WriteScalarDims(info); return nullptr;
        case StorageAction::Data:
            if (iterator != nullptr)
                WriteData(info, iterator, iterator);
            return nullptr;
        default: return nullptr;
    }
}

namespace {

Result ObjectFailure(std::uint32_t code, const char* message) { return Fail(code, message, QV_HERE); }

Result ObjectFailureText(std::uint32_t code, const std::string& message) { return FailText(code, message, QV_HERE); }

// The text of a STRING (up to its first zero character, as its text form
// gives it), read in place.
std::string NameOf(const Object& value) {
    std::string text;
    const Object* held = Object::Deref(&value);
    if (!held->IsString())
        return text;
    const auto* data = static_cast<const char*>(held->GetData());
    std::size_t length = data != nullptr ? held->GetCount() : 0;
    if (const void* zero = length != 0 ? std::memchr(data, 0, length) : nullptr)
        length = static_cast<std::size_t>(static_cast<const char*>(zero) - data);
    text.assign(data != nullptr ? data : "", length);
    return text;
}

bool IndexOf(const Object& index, std::int64_t& out) {
    // A plain integer of up to 32 bits or a LINT: its value as it is.
    const Object* held = Object::Deref(&index);
    const unsigned char* bytes = held->Storage();
    switch (static_cast<TypeId>(ScriptDetail::PlainScalarType(held->Manager()))) {
        case TypeId::SINT: out = ScriptDetail::LoadHolder<std::int8_t>(held); return true;
        case TypeId::INT: out = ScriptDetail::LoadHolder<std::int16_t>(held); return true;
        case TypeId::DINT: out = ScriptDetail::LoadHolder<std::int32_t>(held); return true;
        case TypeId::LINT: out = ScriptDetail::LoadHolder<std::int64_t>(held); return true;
        case TypeId::USINT: out = bytes[0]; return true;
        case TypeId::UINT: out = ScriptDetail::LoadHolder<std::uint16_t>(held); return true;
        case TypeId::UDINT: out = ScriptDetail::LoadHolder<std::uint32_t>(held); return true;
        default: break;
    }
    Object copy;
    Object::Assign(copy, *Object::Deref(&index));
    if (!Object::ConvertInPlace(copy, static_cast<std::uint8_t>(TypeId::LINT)).IsOk() || copy.GetData() == nullptr)
        return false;
    std::memcpy(&out, copy.GetData(), sizeof(out));
    return true;
}

// A value ready to be stored in a container: the referred value, copied.
Object Stored(const Object& value) {
    Object copy;
    Object::Assign(copy, *Object::Deref(&value));
    return copy;
}

std::string ClassName(const std::shared_ptr<ClassObject>& klass) {
    return klass != nullptr && !klass->Name().empty() ? klass->Name() : std::string("?");
}

void CopyInto(Object& target, const Object& source);

// A new instance of the made class, its defaults copied as the class's
// image of them (DefaultImage) at once. With `take` set the instance takes
// the class over from `klass` (left null) rather than a copy of it.
[[gnu::always_inline]] inline std::shared_ptr<InstanceObject> NewFromImage(std::shared_ptr<ClassObject>& klass,
                                                                           ClassObject& made, std::size_t count,
                                                                           HeldValueCycles& cycles, bool take) {
    const Object* image = made.DefaultImage();
    std::shared_ptr<ClassObject> copy;
    if (!take)
        copy = klass;
    auto instance = InstanceObject::MakeTaking(take ? klass : copy, count, image);
    cycles.Note(*instance);
    InstanceFields& fields = instance->Fields();
    for (const std::uint32_t slot : made.DefaultEntrySlots())
        fields[slot].TypeEntry()->QvAddRef();
    return instance;
}

// A new instance of the class with copies of the declared defaults of the
// class and its bases (the first declaration of a name wins). A field whose
// default is a class holds a new instance of that class, to a nesting depth
// counted along the bases walked as well.
std::shared_ptr<InstanceObject> NewInstance(std::shared_ptr<ClassObject>& klass, HeldValueCycles& cycles,
                                            int depth = 0) {
    if (klass == nullptr) {
        auto instance = InstanceObject::Make(nullptr, 0);
        cycles.Note(*instance);
        return instance;
    }
    ClassObject& made = *klass;
    const std::vector<const ClassField*>& layout = made.FieldLayout();
    // Plain scalars and nothing are copied as their bytes (into empty
    // fields), with their type entries, where no field lies deep enough to
    // be left empty.
    if (made.DefaultsAreBytes() || (depth == 0 && made.DefaultsArePlain()))
        return NewFromImage(klass, made, layout.size(), cycles, false);
    auto instance = InstanceObject::Make(klass, layout.size());
    cycles.Note(*instance);
    InstanceFields& fields = instance->Fields();
    for (std::size_t i = 0; i < layout.size(); ++i) {
        const int level = depth + made.FieldLevel(i);
        if (level >= 64)
            continue;
        const ClassField& field = *layout[i];
        const ClassObject::DefaultCopy copy = made.FieldDefaultCopy(i);
        if (copy != ClassObject::DefaultCopy::Other) {
            std::memcpy(fields[i].Storage(), field.initialValue.Storage(), 16);
            fields[i].SetManager(field.initialValue.Manager());
            if (copy == ClassObject::DefaultCopy::BytesAndEntry)
                Object::ReplaceTypeEntry(fields[i], field.initialValue.TypeEntry());
        } else if (auto* nested = GetClassValue(field.initialValue);
                   nested != nullptr && *nested != nullptr && level < 16)
            (void)SetInstanceValue(fields[i], NewInstance(*nested, cycles, level + 1));
        else
            CopyInto(fields[i], field.initialValue);
    }
    return instance;
}

// Whether the value is a plain scalar of BOOL ... LREAL (its value lies in
// the object's storage and owns nothing), told by one probe of its manager.
bool IsPlainScalar(const Object& value) noexcept {
    const std::uint8_t type = ScriptDetail::PlainScalarType(value.Manager());
    return type != 0 && type <= static_cast<std::uint8_t>(TypeId::LREAL);
}

// Whether the object's value owns nothing (empty, a reference, a plain
// scalar), so that its storage may be overwritten.
bool OwnsNothing(const Object& value) noexcept {
    const StorageManager manager = value.Manager();
    return manager == &EmptyManager || manager == &ObjectReferenceManager || IsPlainScalar(value);
}

// Object::Assign (the source's value and type entry copied into the
// target), done in place when the target owns nothing: a plain scalar is
// copied as its bytes, anything else by its manager straight into the
// target.
void CopyInto(Object& target, const Object& source) {
    if (&target == &source)
        return;
    if (!OwnsNothing(target)) {
        Object::Assign(target, source);
        return;
    }
    if (IsPlainScalar(source)) {
        std::memcpy(target.Storage(), source.Storage(), 16);
        target.SetManager(source.Manager());
    } else {
        target.SetManager(&EmptyManager);
        source.Act(StorageAction::Copy, &target);
    }
    if (target.TypeEntry() != source.TypeEntry())
        Object::ReplaceTypeEntry(target, source.TypeEntry());
}

// A value stored into a field: a STRING of the stack's own that the
// instruction at `next` drops is moved there, anything else copied.
void StoreField(Object& field, Object& value, const ByteCode& chunk, std::size_t next) {
    if (value.Manager() == &StringManager && value.TypeEntry() == nullptr && field.TypeEntry() == nullptr &&
        next < chunk.code.size() && chunk.code[next] == OP_POP) {
        Object::MoveAssign(field, value);
        return;
    }
    CopyInto(field, *Object::Deref(&value));
}

// The instance an object holds (no reference followed), or null.
InstanceObject* HeldInstance(const Object& value) noexcept {
    std::shared_ptr<InstanceObject>* held = PeekInstanceValue(value);
    return held != nullptr ? held->get() : nullptr;
}

// A container or text in a field is read through a reference (see
// OP_GETPROP); anything else as the value it holds now.
bool ReadThroughReference(const Object& field) { return ScriptDetail::IsReadThroughReference(*Object::Deref(&field)); }

// What the property instructions of one chunk found for each name constant:
// the name's text once, and for the last few classes seen there the field
// slot and the method of that name.
struct PropertySite {
    struct Seen {
        std::uint64_t identity = 0;  // of the class; 0 for none
        std::int32_t slot = -1;
        const ClassMethod* method = nullptr;
    };
    static constexpr std::size_t kSeen = 4;
    std::uint8_t state = 0;  // 0 not looked at, 1 a STRING, 2 no STRING
    std::uint8_t next = 0;
    std::string name;
    Seen seen[kSeen];
    // The struct type last seen there (kept, so that it stays the same
    // type) and the position of its first member of the name.
    QvComRef<IQvMeasTypeEntry> structType;
    std::uint32_t member = 0;

    // What the class has under the name.
    const Seen& In(ClassObject& klass) {
        const std::uint64_t identity = klass.Identity();
        for (const Seen& entry : seen) {
            if (entry.identity == identity)
                return entry;
        }
        Seen& entry = seen[next];
        next = static_cast<std::uint8_t>((next + 1) % kSeen);
        entry.identity = identity;
        entry.method = ClassObject::FindMethod(klass, name);
        entry.slot = klass.FieldSlot(name);
        return entry;
    }
};

struct PropertySites {
    std::vector<PropertySite> byConstant;
};

// SiteOf at the first use of a site (or of the chunk's sites).
[[gnu::noinline]] PropertySite* LearnSite(const ByteCode& chunk, std::uint16_t index) {
    if (index >= chunk.constants.size())
        return nullptr;
    auto* sites = static_cast<PropertySites*>(chunk.propertySites.get());
    if (sites == nullptr) {
        auto made = std::make_shared<PropertySites>();
        sites = made.get();
        chunk.propertySites = std::move(made);
    }
    if (sites->byConstant.size() != chunk.constants.size())
        sites->byConstant.assign(chunk.constants.size(), PropertySite{});
    PropertySite& site = sites->byConstant[index];
    if (site.state == 0) {
        const Object& value = chunk.constants[index];
        site.state = value.IsString() ? 1 : 2;
        if (site.state == 1)
            site.name = NameOf(value);
    }
    return &site;
}

// The site of a name constant of the chunk, its text worked out at the
// first use; null when the index lies outside the constants.
[[gnu::always_inline]] inline PropertySite* SiteOf(const ByteCode& chunk, std::uint16_t index) {
    auto* sites = static_cast<PropertySites*>(chunk.propertySites.get());
    if (sites != nullptr && index < sites->byConstant.size() && sites->byConstant.size() == chunk.constants.size()) {
        PropertySite& site = sites->byConstant[index];
        if (site.state != 0)
            return &site;
    }
    return LearnSite(chunk, index);
}

// The first member of the struct whose name is the site's, looked for as
// StructRecord::FindMember finds it, and the struct's type and the
// member's position remembered at the site.
[[gnu::noinline]] Object* LearnSiteMember(PropertySite& site, StructRecord& record) noexcept {
    IQvMeasTypeEntry* type = record.type.Get();
    Object* member = StructRecord::FindMember(record, site.name.data(), site.name.size());
    if (member != nullptr && type != nullptr) {
        site.structType = QvComRef<IQvMeasTypeEntry>(type);
        site.member = static_cast<std::uint32_t>(member - record.members.data());
    }
    return member;
}

// The first member of the struct whose name is the site's: for a struct of
// the type last seen there, at the position found then (the members before
// it, of that type, have other names); otherwise looked for.
[[gnu::always_inline]] inline Object* SiteMember(PropertySite& site, StructRecord& record) noexcept {
    IQvMeasTypeEntry* type = record.type.Get();
    if (type != nullptr && type == site.structType.Get() && site.member < record.members.size())
        return &record.members[site.member];
    return LearnSiteMember(site, record);
}

// The value left by a store that converted a number to the element's or
// member's type: what was stored, as a number of the value's own type `from`
// (the type the assignment has when compiling), so that `(l[0][1] = -3)` on
// a UINT element is 65533. The slot (a reference to a variable that gave
// the value included) takes the new value, with the value's type entry; the
// variable keeps its own. Other values (a text, a struct) are left as they
// are.
void StoredValueInItsType(Object& slot, Object stored, std::uint8_t from) {
    constexpr auto kLast = static_cast<std::uint8_t>(TypeId::LREAL);
    const Object* held = Object::Deref(&slot);
    const std::uint8_t to = stored.GetTypeId();
    if (from == to || from < 1 || from > kLast || to < 1 || to > kLast ||
        ScriptDetail::PlainScalarType(held->Manager()) != from)
        return;
    IQvMeasTypeEntry* entry = held->TypeEntry();
    if (!Object::ConvertInPlace(stored, from).IsOk())
        return;
    if (entry != nullptr)
        Object::ReplaceTypeEntry(stored, entry);
    slot = std::move(stored);
}

// The value stored into member `member` of `record`, converted to the
// member's type: a struct member, or a struct value, is written whole (its
// type names checked), and so is a LIST, DICT or MAP member; a text member of its own takes the text whatever its
// length, a member over the struct's image its bytes (and so does a member
// of its own that is a plain scalar: a plain scalar of its type copied
// straight there, its type entry kept). The value on the stack becomes the
// stored value in the value's own type (StoredValueInItsType) unless the
// next instruction drops it (`dropped`). A failure changes nothing.
Result StoreStructMember(StructRecord& record, Object& member, Object& value, bool dropped) {
    static constexpr std::uint8_t kSizes[12] = {0, 1, 1, 2, 4, 8, 1, 2, 4, 8, 4, 8};
    Object* target = Object::Deref(&member);
    const Object* source = Object::Deref(&value);
    if (const std::uint8_t type = ScriptDetail::PlainScalarType(target->Manager());
        type != 0 && type <= static_cast<std::uint8_t>(TypeId::LREAL) &&
        ScriptDetail::PlainScalarType(source->Manager()) == type) {
        std::memcpy(target->Storage(), source->Storage(), kSizes[type]);
        return Result();
    }
    if (target->Manager() == &StructManager || source->Manager() == &StructManager)
        return StructRecord::AssignMember(record, member, Stored(value));
    // A member of its own holding a LIST, DICT or MAP (or nothing) owns a
    // record, not bytes: it takes a copy of a value of its declared type.
    if (ScriptDetail::PlainScalarType(target->Manager()) == 0 && !StructRecord::IsContiguous(record) &&
        (target->IsEmpty() || target->GetList() != nullptr || target->PeekDict() != nullptr ||
         target->PeekMap() != nullptr))
        return StructRecord::AssignMember(record, member, Stored(value));
    Object converted = Stored(value);
    const std::uint8_t from = dropped ? 0 : converted.GetTypeId();
    if (Result done = Object::ConvertInPlace(converted, target->GetTypeId()); !done.IsOk()) [[unlikely]] {
        // The conversion and the type of the value it refused, named, as a
        // typed variable's store names them.
        const std::uint8_t to = target->GetTypeId();
        return to >= 1 && to <= 15 ? OperatorFailure(24 + to, source, nullptr, std::move(done)) : done;
    }
    if (const std::uint8_t type = ScriptDetail::PlainScalarType(target->Manager());
        type != 0 && type <= static_cast<std::uint8_t>(TypeId::LREAL) &&
        ScriptDetail::PlainScalarType(converted.Manager()) == type) {
        // A plain scalar member of its own takes the converted bytes.
        std::memcpy(target->Storage(), converted.Storage(), kSizes[type]);
    } else if ((target->IsString() || target->IsWstring()) && !target->IsView() && !target->IsConst()) {
        IQvMeasTypeEntry* type = target->TypeEntry();
        Object::Assign(*target, converted);
        Object::ReplaceTypeEntry(*target, type);
    } else {
        const std::uint32_t size = target->GetByteSize();
        if (size == 0 || converted.GetByteSize() != size || target->GetData() == nullptr ||
            converted.GetData() == nullptr)
            return ObjectFailure(ErrorCode::InvalidSize, "Field size mismatch.");
        if (target->IsConst())
            return ObjectFailure(ErrorCode::AccessNotPermitted, "The field cannot be written.");
        std::memcpy(target->GetData(), converted.GetData(), size);
    }
    if (!dropped)
        StoredValueInItsType(value, std::move(converted), from);
    return Result();
}

}  // namespace

Result MakeIterator(Object& target, Object& iterable) {
    auto iterator = std::make_unique<ForInIterator>();
    ForInIterator::Init(*iterator);
    const Object* held = Object::Deref(&iterable);
    QV_TRY(held != &iterable ? ForInIterator::Begin(*iterator, *held)
                             : ForInIterator::BeginTaking(*iterator, iterable));
    Object made;
    ScriptDetail::StorePointer(&made, iterator.release());
    made.SetManager(&IteratorManager);
    target = std::move(made);
    return Result();
}

ForInIterator* GetIterator(const Object& value) noexcept {
    return static_cast<ForInIterator*>(Object::Deref(&value)->Act(StorageAction::TypeQuery, nullptr, &kIteratorTag));
}

// --- literals -----------------------------------------------------------------------------------

Result Interpreter::ExecuteLiteral(std::uint8_t op, const Object* literal, std::uint16_t first, std::uint16_t second) {
    if (literal == nullptr)
        return ObjectFailure(ErrorCode::OutOfRange, "Constant index out of range.");
    const std::size_t available = top_;
    if (op == OP_STRUCT && second == 0 && first <= available) {
        // A literal of the type the constant names, from its values at once.
        if (const StructRecord* constant = literal->GetStruct()) {
            StructRecord record(constant->type.Get());
            Result filled;
            if (StructRecord::FillLiteral(record, &values_[top_ - first], first, filled)) {
                if (!filled.IsOk())
                    return filled;
                Object made;
                QV_TRY(Object::SetStructMoved(made, record, literal->TypeEntry()));
                Pop(first);
                return Push(std::move(made));
            }
        }
    }
    Object made;
    if (const ListRecord* model = op == OP_LIST && literal->Manager() == &ListManager ? literal->PeekList() : nullptr) {
        // The list is filled below: a record of its own at once.
        ListRecord::Clone(made, *model);
        Object::ReplaceTypeEntry(made, literal->TypeEntry());
    } else {
        Object::Assign(made, *literal);
        if (Result owned = Object::MakeOwned(made); !owned.IsOk())
            return WithTraceback(owned);
    }
    switch (op) {
        case OP_STRUCT: {
            StructRecord* record = made.GetStruct();
            if (record == nullptr)
                return ObjectFailure(ErrorCode::InvalidData, "Literal is not a struct.");
            if (record->members.empty())
                QV_TRY(StructRecord::Initialize(*record));
            std::size_t used = first;
            if (second != 0) {
                if (first != second)
                    return ObjectFailure(ErrorCode::InvalidData, "Number of keys does not match number of values.");
                used = static_cast<std::size_t>(first) * 2;
            }
            if (used > available)
                return ObjectFailure(ErrorCode::OutOfRange, "Not enough values on the stack.");
            const std::size_t base = top_ - used;
            std::vector<Object> values;
            for (std::size_t i = base; i < top_; ++i)
                values.push_back(Stored(values_[i]));
            if (second == 0 && first > 0)
                QV_TRY(StructRecord::AssignPositional(*record, values.data(), first));
            else if (second != 0)
                QV_TRY(StructRecord::AssignNamed(*record, values.data(), values.data() + first, first));
            Pop(used);
            return Push(std::move(made));
        }
        case OP_LIST: {
            if (second != 0)
                return ObjectFailure(ErrorCode::InvalidData, "Value count is not zero.");
            ListRecord* list = made.GetList();
            if (list == nullptr)
                return ObjectFailure(ErrorCode::InvalidData, "Literal is not a list.");
            if (first > available)
                return ObjectFailure(ErrorCode::OutOfRange, "Not enough values on the stack.");
            for (std::size_t i = top_ - first; i < top_; ++i) {
                if (Result pushed = list->PushBack(Stored(values_[i])); !pushed.IsOk())
                    return WithTraceback(pushed);
            }
            Pop(first);
            return Push(std::move(made));
        }
        case OP_DICT:
        case OP_MAP: {
            if (first != second)
                return ObjectFailure(ErrorCode::InvalidData, "Key count does not match value count.");
            DictRecord* dict = op == OP_DICT ? made.GetDict() : nullptr;
            MapRecord* map = op == OP_MAP ? made.GetMap() : nullptr;
            if (op == OP_DICT && dict == nullptr)
                return ObjectFailure(ErrorCode::InvalidData, "Literal is not a dict.");
            if (op == OP_MAP && map == nullptr)
                return ObjectFailure(ErrorCode::InvalidData, "Literal is not a map.");
            const std::size_t used = static_cast<std::size_t>(first) * 2;
            if (used > available)
                return ObjectFailure(ErrorCode::OutOfRange, "Not enough values on the stack.");
            const std::size_t keys = top_ - used;
            for (std::size_t i = 0; i < first; ++i) {
                const Object key = Stored(values_[keys + i]);
                const Object value = Stored(values_[keys + first + i]);
                Result inserted = dict != nullptr ? dict->Insert(key, value) : map->Insert(key, value);
                if (!inserted.IsOk())
                    return WithTraceback(inserted);
            }
            Pop(used);
            return Push(std::move(made));
        }
        default: {
            if (!made.IsVector())
                return ObjectFailure(ErrorCode::InvalidData, "Literal is not an array.");
            if (second == 0 && first > 0) {
                if (first > available)
                    return ObjectFailure(ErrorCode::OutOfRange, "Not enough values on the stack.");
                const std::uint8_t element = made.GetElementTypeId();
                const std::uint32_t size = made.GetElementSize();
                QV_TRY(Object::Resize(made, 1, Dimensions{first, 1, 1}));
                auto* data = static_cast<std::uint8_t*>(made.GetData());
                const std::size_t base = top_ - first;
                for (std::size_t i = 0; i < first; ++i) {
                    const Object* value = Object::Deref(&values_[base + i]);
                    if (value->GetElementTypeId() != element)
                        return ObjectFailure(ErrorCode::Mismatch, "Value type does not match array element type.");
                    if (value->GetElementSize() != size || value->GetByteSize() != size || value->GetData() == nullptr)
                        return ObjectFailure(ErrorCode::Mismatch, "Value size does not match array element size.");
                    if (data != nullptr)
                        std::memcpy(data + i * size, value->GetData(), size);
                }
                Pop(first);
            }
            return Push(std::move(made));
        }
    }
}

// --- subscripts -----------------------------------------------------------------------------------

// Whether the instruction after the running one drops the value it leaves.
bool Interpreter::DroppedNext() const noexcept {
    if (frameCount_ == 0)
        return false;
    const CallFrame& frame = *frames_[frameCount_ - 1];
    return frame.ip < frame.Code()->code.size() && frame.Code()->code[frame.ip] == OP_POP;
}

// Whether the instructions after the running one (member reads and
// subscripts by a constant or a variable) end in a write into the value it
// leaves: a member store, an element store by a constant or a variable, an
// increment or a decrement. (A store that takes the value as its index, or
// as the value stored, writes elsewhere.)
bool Interpreter::WritesIntoElement() const noexcept {
    if (frameCount_ == 0)
        return false;
    const CallFrame& frame = *frames_[frameCount_ - 1];
    return ScriptDetail::WritesIntoElement(*frame.Code(), frame.ip);
}

bool Interpreter::HoldRecord(void* record, std::uint8_t kind, std::size_t slot) noexcept {
    LetGoHeldRecords(frameCount_, slot);
    try {
        heldRecords_.push_back(HeldRecord{record, kind, frameCount_, slot});
    } catch (const std::bad_alloc&) {
        return false;
    }
    if (kind == kHeldList) {
        if (!static_cast<ListRecord*>(record)->HoldElements()) {
            heldRecords_.pop_back();
            return false;
        }
    } else if (kind != kHeldInstance) {  // (the note's owner is the instance's hold)
        RecordOwners* owners = kind == kHeldMap ? static_cast<RecordOwners*>(static_cast<MapRecord*>(record))
                                                : static_cast<RecordOwners*>(static_cast<DictRecord*>(record));
        owners->Pin();
        owners->Hold();
    }
    return true;
}

bool Interpreter::HoldInstance(const std::shared_ptr<InstanceObject>& instance, std::size_t slot) noexcept {
    auto* owner = new (std::nothrow) std::shared_ptr<InstanceObject>(instance);
    if (owner == nullptr)
        return false;
    if (HoldRecord(owner, kHeldInstance, slot))
        return true;
    delete owner;
    return false;
}

void Interpreter::LetGoHeldRecords(std::uint32_t frame, std::size_t slot, bool leftOnStack) noexcept {
    auto goes = [&](const HeldRecord& held) {
        return held.frame > frame || (held.frame == frame && held.slot >= slot);
    };
    if (leftOnStack) {
        for (const HeldRecord& held : heldRecords_) {
            if (!goes(held) || held.slot >= top_ || !values_[held.slot].IsReference())
                continue;
            Object& left = values_[held.slot];
            try {
                Object copy;
                Object::Assign(copy, *Object::Deref(&left));
                Object::MoveAssign(left, copy);
            } catch (const std::bad_alloc&) {
                Object::Reset(left);
            }
        }
    }
    auto letGo = [](const HeldRecord& held) {
        if (held.kind == kHeldInstance) {
            delete static_cast<std::shared_ptr<InstanceObject>*>(held.record);
            return;
        }
        if (held.kind == kHeldList) {
            auto* list = static_cast<ListRecord*>(held.record);
            if (list->LetGoElements())
                delete list;
            return;
        }
        auto release = [](auto* record) {
            if (record->LetGo())
                delete record;
            else if (!record->Held())
                record->removedWhileHeld.clear();
        };
        if (held.kind == kHeldMap)
            release(static_cast<MapRecord*>(held.record));
        else
            release(static_cast<DictRecord*>(held.record));
    };
    std::size_t kept = 0;
    for (const HeldRecord& held : heldRecords_) {
        if (goes(held))
            letGo(held);
        else
            heldRecords_[kept++] = held;
    }
    heldRecords_.resize(kept);
}

Result Interpreter::ExecuteSubscript(bool store) {
    if (top_ < (store ? 3u : 2u))
        return ObjectFailure(ErrorCode::OutOfRange, "Not enough values on the stack.");
    // The index is read where it is (a text key is not copied to be
    // looked up); the container's changes below copy what they keep.
    const Object& index = *Object::Deref(&Top());
    Object& containerSlot = Top(1);
    const bool throughReference = containerSlot.IsReference();
    Object* container = Object::Deref(&containerSlot);
    Object result;
    auto outOfRange = [](const char* message) { return ObjectFailure(ErrorCode::OutOfRange, message); };
    auto position = [&](std::uint32_t count, std::int64_t& at) {
        return IndexOf(index, at) && at >= 0 && static_cast<std::uint64_t>(at) < count;
    };
    if (store && container->IsConst())
        return ObjectFailure(ErrorCode::AccessNotPermitted, "The container cannot be written.");
    // A list is told by its manager first (most subscripts are of lists).
    // A read leaves a list other copies share as it is; a store, or a
    // read handing out an element's address, gives it a record of its own.
    ListRecord* list = container->Manager() != &ListManager ? nullptr
                       : store                              ? container->GetList()
                                                            : const_cast<ListRecord*>(container->PeekList());
    if (list == nullptr && !store && container->Manager() == &StringManager) {
        // A character of a STRING, read from its holder.
        const unsigned char* bytes = container->Storage();
        std::int64_t at = 0;
        if (!position(ScriptDetail::ByteText::Length(bytes), at))
            return outOfRange("String index out of range.");
        (void)Object::SetLint(result, static_cast<unsigned char>(ScriptDetail::ByteText::Data(bytes)[at]));
        Pop(2);
        return Push(std::move(result));
    }
    // A read leaves a MAP or DICT other copies share as it is; a store, or
    // a read handing out a value's address, makes the record its own.
    MapRecord* map = list != nullptr ? nullptr
                     : store         ? container->GetMap()
                                     : const_cast<MapRecord*>(container->PeekMap());
    DictRecord* dict = list != nullptr || map != nullptr ? nullptr
                       : store                           ? container->GetDict()
                                                         : const_cast<DictRecord*>(container->PeekDict());
    // A reference to a value of a MAP or DICT read through a reference:
    // where it is written through, the record is made the container's own
    // first, and where it may live on, copied whole from then on.
    // A value only read after a call of the program's code is read before
    // it, as a copy: the call may replace or drop the container.
    const bool readAfterCall =
        throughReference && !store && frameCount_ != 0 &&
        ScriptDetail::ReadAfterCall(*frames_[frameCount_ - 1]->Code(), frames_[frameCount_ - 1]->ip);
    // A reference that may be in use while code of the program runs keeps
    // the record it points into (the code may let go of the container or
    // remove the value); where no memory is left for that, a copy is read.
    const std::size_t resultSlot = top_ - 2;
    auto heldAcrossCode = [&] {
        return frameCount_ == 0 ||
               !ScriptDetail::UsedUpBeforeCode(*frames_[frameCount_ - 1]->Code(), frames_[frameCount_ - 1]->ip);
    };
    auto keyedReference = [&](Object* found) -> Object {
        if (readAfterCall)
            return Stored(*found);
        const ScriptDetail::KeyedUse use =
            frameCount_ == 0
                ? ScriptDetail::KeyedUse::Other
                : ScriptDetail::KeyedValueUse(*frames_[frameCount_ - 1]->Code(), frames_[frameCount_ - 1]->ip);
        if (use == ScriptDetail::KeyedUse::Read)
            return Object::MakeReference(*found);
        RecordOwners* owners = nullptr;
        if (map != nullptr) {
            map = container->GetMap();
            found = map->Find(index);
            owners = map;
        } else {
            dict = container->GetDict();
            found = dict->Find(index);
            owners = dict;
        }
        if (use != ScriptDetail::KeyedUse::WrittenAtOnce)
            owners->Pin();
        if (heldAcrossCode() && !HoldRecord(map != nullptr ? static_cast<void*>(map) : static_cast<void*>(dict),
                                            map != nullptr ? kHeldMap : kHeldDict, resultSlot))
            return Stored(*found);
        return Object::MakeReference(*found);
    };
    if (list == nullptr && map == nullptr && dict == nullptr)
        list = store ? container->GetList() : const_cast<ListRecord*>(container->PeekList());
    // A value stored over the very element it refers to (a text joined
    // onto in place) leaves the container as it is.
    auto ownValue = [&](const Object* element) { return element != nullptr && element == Object::Deref(&Top(2)); };
    // A text of the stack's own that the next instruction drops is moved
    // into the element it replaces.
    auto movable = [&](const Object* element) {
        return element != nullptr && Top(2).Manager() == &StringManager && Top(2).TypeEntry() == nullptr &&
               element->TypeEntry() == nullptr && DroppedNext();
    };
    if (map != nullptr) {
        if (store) {
            Object* found = map->Find(index);
            if (movable(found)) {
                Object::MoveAssign(*found, Top(2));
            } else if (found != nullptr && StructRecord::CopyOverInPlace(*found, *Object::Deref(&Top(2)))) {
                // A struct over a struct of its type: written where it lies.
            } else if (!ownValue(found)) {
                Object value = Stored(Top(2));
                ScriptDetail::KeepApartFrom(value, map, Top(2));
                if (found != nullptr)
                    Object::MoveAssign(*found, value);
                else
                    QV_TRY(map->Insert(index, value));
            }
        } else if (Object* found = map->Find(index)) {
            result = throughReference ? keyedReference(found) : Stored(*found);
        }
    } else if (dict != nullptr) {
        if (store) {
            Object* found = dict->Find(index);
            if (movable(found)) {
                Object::MoveAssign(*found, Top(2));
            } else if (found != nullptr && StructRecord::CopyOverInPlace(*found, *Object::Deref(&Top(2)))) {
                // A struct over a struct of its type: written where it lies.
            } else if (!ownValue(found)) {
                Object value = Stored(Top(2));
                ScriptDetail::KeepApartFrom(value, dict, Top(2));
                if (found != nullptr)
                    Object::MoveAssign(*found, value);
                else
                    QV_TRY(dict->Insert(index, value));
            }
        } else if (Object* found = dict->Find(index)) {
            result = throughReference ? keyedReference(found) : Stored(*found);
        }
    } else if (list != nullptr) {
        std::int64_t at = 0;
        if (!position(list->Size(), at))
            return outOfRange("List index out of range.");
        const auto index32 = static_cast<std::uint32_t>(at);
        if (store) {
            Object& value = Top(2);
            // The element is looked at where it lies (its address is not
            // handed out).
            Object* element = const_cast<Object*>(list->WholeAt(index32));
            if (value.Manager() == &StringManager && movable(element)) {
                Object::MoveAssign(*element, value);
            } else if (ownValue(element)) {
            } else if (element != nullptr && StructRecord::CopyOverInPlace(*element, *Object::Deref(&value))) {
                // A struct over a struct of its type: written where it lies.
            } else {
                QV_TRY(list->Set(index32, Stored(value)));
            }
        } else if (!throughReference || readAfterCall) {
            QV_TRY(list->Get(index32, result));
        } else if (list->IsPacked() && frameCount_ != 0 &&
                   ScriptDetail::ElementCopyServes(*frames_[frameCount_ - 1]->Code(), frames_[frameCount_ - 1]->ip)) {
            // Packed elements have no address; where the value is only
            // read before anything could change the list, a copy serves.
            QV_TRY(list->Get(index32, result));
        } else if (frameCount_ != 0 && !list->IsPacked() && list->WholeAt(index32)->Manager() == &StructManager &&
                   ScriptDetail::CopiedAtOnce(*frames_[frameCount_ - 1]->Code(), frames_[frameCount_ - 1]->ip)) {
            // A struct copied at once by the bound copy that follows: the
            // copy serves, and the element's address is not handed out.
            QV_TRY(list->Get(index32, result));
        } else {
            ListRecord* own = container->GetList();
            Object* element = own->At(index32);
            if (heldAcrossCode() && !HoldRecord(own, kHeldList, resultSlot))
                QV_TRY(own->Get(index32, result));
            else
                result = Object::MakeReference(*element);
        }
    } else if (container->IsString() || container->IsWstring()) {
        const bool wide = container->IsWstring();
        std::int64_t at = 0;
        if (!position(container->GetCount(), at) || container->GetData() == nullptr)
            return outOfRange(wide ? "WSTRING index out of range." : "String index out of range.");
        auto* data = static_cast<std::uint8_t*>(container->GetData());
        if (store) {
            std::int64_t value = 0;
            if (!IndexOf(Top(2), value))
                return ObjectFailure(ErrorCode::Mismatch, "The value cannot be stored in a text.");
            if (wide) {
                const auto unit = static_cast<std::uint16_t>(value);
                std::memcpy(data + at * 2, &unit, 2);
            } else {
                data[at] = static_cast<std::uint8_t>(value);
            }
        } else {
            std::uint16_t unit = 0;
            if (wide)
                std::memcpy(&unit, data + at * 2, 2);
            else
                unit = data[at];
            (void)Object::SetLint(result, unit);
        }
    } else if (container->GetRank() >= 1 && container->GetElementTypeId() >= 1 && container->GetElementTypeId() <= 13) {
        std::int64_t at = 0;
        if (!position(container->GetCount(), at) || container->GetData() == nullptr)
            return outOfRange("Array index out of range.");
        const auto element = static_cast<TypeId>(container->GetElementTypeId());
        const std::uint32_t size = container->GetElementSize();
        auto* data = static_cast<std::uint8_t*>(container->GetData()) + static_cast<std::size_t>(at) * size;
        if (store) {
            Object value = Stored(Top(2));
            const std::uint8_t from = value.GetTypeId();
            QV_TRY(Object::ConvertInPlace(value, static_cast<std::uint8_t>(element)));
            if (value.GetByteSize() != size || value.GetData() == nullptr)
                return ObjectFailure(ErrorCode::InvalidSize, "Value size does not match array element size.");
            std::memcpy(data, value.GetData(), size);
            if (!DroppedNext())
                StoredValueInItsType(Top(2), std::move(value), from);
        } else {
            Object::SetScalarBytes(result, element, data, nullptr);
        }
    } else if (container->GetRank() == 1 &&
               (container->IsStructArray() || container->GetTag() == &kStructArrayViewTag)) {
        // An array of structs: an element is a struct of the element type
        // made of the element's bytes; a struct of that type is stored as
        // its bytes.
        std::int64_t at = 0;
        if (!position(container->GetCount(), at) || container->GetData() == nullptr)
            return outOfRange("Array index out of range.");
        IQvMeasTypeEntry* element = container->TypeEntry();
        const std::uint32_t size = container->GetElementSize();
        auto* data = static_cast<std::uint8_t*>(container->GetData()) + static_cast<std::size_t>(at) * size;
        if (element == nullptr || !HasSubItems(element) || GetTypeByteSize(element) != size)
            return ObjectFailure(ErrorCode::Mismatch,
                                 "Subscript operator requires list, array, map, dict, string, or wstring.");
        if (!store && WritesIntoElement()) {
            // The element is a struct made of the element's bytes: a write
            // into it would change that copy alone.
            return ObjectFailure(ErrorCode::AccessNotPermitted,
                                 "An element of an array of structs cannot be written in place; copy it to a "
                                 "variable, change that and store it back.");
        }
        if (store) {
            const StructRecord* from = Object::Deref(&Top(2))->GetStruct();
            if (from == nullptr || !from->type ||
                (from->type.Get() != element && GetTypeGuid(from->type.Get()) != GetTypeGuid(element)))
                return ObjectFailure(ErrorCode::Mismatch, "Value type does not match array element type.");
            if (Result done = StructRecord::StoreImage(*from, data, size); !done.IsOk())
                return WithTraceback(done);
        } else {
            if (Result made = StructRecord::FromImage(result, element, data, size); !made.IsOk())
                return WithTraceback(made);
        }
    } else {
        return ObjectFailure(ErrorCode::Mismatch,
                             "Subscript operator requires list, array, map, dict, string, or wstring.");
    }
    Pop(2);
    if (store)
        return Result();
    return Push(std::move(result));
}

// The element or field that the store back of a join at `store` (the
// shapes of an element or field that StoreBackLength knows) will write, found
// as that store finds it; null where it would write nothing in place (a
// packed or constant container, a position outside it, a key it lacks, a
// struct's member, no such field).
Object* Interpreter::JoinedElementOrField(const CallFrame& frame, std::size_t store) {
    const ByteCode& chunk = *frame.Code();
    const std::vector<std::uint8_t>& code = chunk.code;
    auto variable = [&](std::size_t at) -> const Object* {
        const std::uint16_t index = chunk.ReadU16(at + 1);
        if (code[at] == OP_GETLOC)
            return frame.slots + index < top_ ? &values_[frame.slots + index] : nullptr;
        if (code[at] == OP_GETPER)
            return index < chunk.locals.size() ? &chunk.locals[index].value : nullptr;
        if (code[at] == OP_GETGLB && chunk.parent != nullptr && index < chunk.parent->locals.size())
            return &chunk.parent->locals[index].value;
        return nullptr;
    };
    const bool ofThis = code[store] == OP_GETTHIS;
    const std::size_t last = ofThis ? store + 1 : store + 3;
    const Object* held = ofThis ? &frame.receiver : variable(store);
    if (held == nullptr)
        return nullptr;
    // The store writes through what the variable holds, as it may.
    auto* container = const_cast<Object*>(Object::Deref(held));
    if (code[last] == OP_SETPROP) {
        std::shared_ptr<InstanceObject>* instance = PeekInstanceValue(*container);
        if (instance == nullptr)
            instance = GetInstanceValue(*container);
        PropertySite* site = SiteOf(chunk, chunk.ReadU16(last + 1));
        if (instance == nullptr || *instance == nullptr || (*instance)->Class() == nullptr || site == nullptr ||
            site->state != 1)
            return nullptr;
        const std::int32_t slot = site->In(*(*instance)->Class()).slot;
        InstanceFields& fields = (*instance)->Fields();
        return slot >= 0 && static_cast<std::size_t>(slot) < fields.size() ? &fields[static_cast<std::size_t>(slot)]
                                                                           : nullptr;
    }
    const Object* index =
        code[last] == OP_CONST
            ? (chunk.ReadU16(last + 1) < chunk.constants.size() ? &chunk.constants[chunk.ReadU16(last + 1)] : nullptr)
            : variable(last);
    if (index == nullptr || container->IsConst())
        return nullptr;
    index = Object::Deref(index);
    if (ListRecord* list = container->Manager() == &ListManager ? container->GetList() : nullptr) {
        std::int64_t at = 0;
        if (list->IsPacked() || !IndexOf(*index, at) || at < 0 || static_cast<std::uint64_t>(at) >= list->Size())
            return nullptr;
        return list->At(static_cast<std::uint32_t>(at));
    }
    // The join writes the value found at once (its address is not kept).
    if (MapRecord* map = container->GetMap())
        return map->Find(*index);
    if (DictRecord* dict = container->GetDict())
        return dict->Find(*index);
    return nullptr;
}

// --- classes, instances, properties -----------------------------------------------------------------

// A bound method of the receiver: a record of the pool that nothing else
// holds any more bound again, or a new one (kept in the pool). With `take`
// the receiver's value is moved into the record (its holder is about to be
// overwritten), not copied.
Result Interpreter::BindMethod(Object& result, Object& receiver, bool take, const ClassMethod& method) {
    // The pool is looked at from the record after the one bound last: the
    // records of calls still running (nested ones, recursion) lie before
    // it, so a free one is mostly the first looked at.
    constexpr std::size_t kPool = std::tuple_size_v<decltype(boundMethods_)>;
    std::shared_ptr<BoundMethodObject> bound;
    std::size_t at = nextBound_ % kPool;
    for (std::size_t step = 0; step < kPool; ++step, at = (at + 1) % kPool) {
        std::shared_ptr<BoundMethodObject>& pooled = boundMethods_[at];
        if (pooled == nullptr)
            break;  // a place for a new record
        if (pooled.use_count() == 1) {
            pooled->Rebind(receiver, take, method.code, method.upvalues);
            bound = pooled;
            break;
        }
    }
    if (bound == nullptr) {
        Object copy;
        if (take)
            Object::MoveAssign(copy, receiver);
        else
            Object::Assign(copy, receiver);
        bound = std::make_shared<BoundMethodObject>(std::move(copy), method.code, method.upvalues);
        boundMethods_[at] = bound;
    }
    nextBound_ = static_cast<std::uint32_t>((at + 1) % kPool);
    if (!OwnsNothing(result))
        return SetBoundMethodValue(result, std::move(bound));
    // Written straight into a target that owns nothing.
    Object::ReplaceTypeEntry(result, nullptr);
    ::new (static_cast<void*>(result.Storage())) std::shared_ptr<BoundMethodObject>(std::move(bound));
    result.SetManager(&BoundMethodValueManager);
    return Result();
}

void Interpreter::ReleaseBoundMethods() noexcept {
    for (std::shared_ptr<BoundMethodObject>& pooled : boundMethods_)
        pooled.reset();
}

// OP_CALL of a bound method: a frame over the callee and its arguments,
// with the bound receiver, its method's captured variables and as super
// class the base of the receiver's class.
Result Interpreter::CallBoundMethod(CallFrame*& frame, Object* slots, std::uint8_t count, BoundMethodObject& bound) {
    if (bound.Code() == nullptr)
        return ObjectFailure(ErrorCode::InvalidData, "Bound method has no byte code.");
    // The bound record stays in the callee's slot for the whole call.
    static const std::shared_ptr<ClassObject> kNoBase;
    const std::shared_ptr<ClassObject>* base = &kNoBase;
    std::shared_ptr<InstanceObject>* instance = PeekInstanceValue(bound.Receiver());
    if (instance == nullptr)
        instance = GetInstanceValue(bound.Receiver());
    if (instance != nullptr && *instance != nullptr && (*instance)->Class())
        base = &(*instance)->Class()->Base();
    std::uint8_t fitted = count;
    QV_TRY(FitArguments(*bound.Code(), fitted));
    QV_TRY(PushFrame(slots, bound.Code(), bound.Upvalues(), &bound.Receiver(), *base, true));
    frame = frames_[frameCount_ - 1].get();
    frame->argumentCount = fitted;
    return Result();
}

namespace {

// Whether the value that the instruction at `at` (a property read or
// `super.m`, three bytes long) pushes is the callee of a call reached
// straight after it: the instructions up to that call push values, read
// properties and elements, make instances and call (taking only values
// pushed after it), so the callee's slot is neither read nor written
// before the call takes it. The answer is kept in the chunk's hints.
enum : std::uint8_t { kCallUnknown = 0, kCalled = 3, kNotCalled = 4 };
[[gnu::noinline]] bool LearnCalledAtOnce(const ByteCode& chunk, std::size_t at) {
    constexpr std::uint8_t kUnknown = kCallUnknown;
    if (chunk.codeHints.size() != chunk.code.size())
        chunk.codeHints.assign(chunk.code.size(), kUnknown);
    std::uint8_t& hint = chunk.codeHints[at];
    if (hint != kUnknown)
        return hint == kCalled;
    hint = kNotCalled;
    const std::vector<std::uint8_t>& code = chunk.code;
    // An instruction that takes the value read (its operands reach down to
    // it) leaves another value in its slot: no call of the method follows.
    const bool called = LookAhead(chunk, at + 3, [&](std::size_t offset, std::int64_t& depth) {
        const std::int64_t before = depth;
        if (CountRead(code, offset, depth))
            return before - depth + 1 >= before ? AheadStep::No : AheadStep::Counted;
        switch (code[offset]) {
            case OP_GETTHIS:
            case OP_GETSUPER: depth += 1; return AheadStep::Counted;
            case OP_GETPROP:
            case OP_NEW: return depth >= 2 ? AheadStep::Counted : AheadStep::No;
            case OP_GETIDX:
                if (depth < 3)
                    return AheadStep::No;
                depth -= 1;
                return AheadStep::Counted;
            case OP_CALL: {
                const std::int64_t taken = static_cast<std::int64_t>(code[offset + 3]) + 1;
                if (depth == taken)
                    return AheadStep::Yes;
                depth -= taken - 1;
                return AheadStep::Counted;
            }
            case OP_CALLVAR: {
                const std::int64_t taken = static_cast<std::int64_t>(code[offset + 3]);
                if (taken >= depth)
                    return AheadStep::No;
                depth += 1 - taken;
                return AheadStep::Counted;
            }
            default: return AheadStep::No;
        }
    });
    if (called)
        hint = kCalled;
    return called;
}
[[gnu::always_inline]] inline bool CalledAtOnce(const ByteCode& chunk, std::size_t at) {
    if (chunk.codeHints.size() == chunk.code.size() && chunk.codeHints[at] != kCallUnknown)
        return chunk.codeHints[at] == kCalled;
    return LearnCalledAtOnce(chunk, at);
}

}  // namespace

bool MethodCalledAtOnce(const ByteCode& chunk, std::size_t at) { return CalledAtOnce(chunk, at); }

// A method read off the instance `slot` holds (or is about to hold), for
// the call that takes it at once: noted as waiting for that call (true);
// false, with nothing done, where a bound method is made as usual.
[[gnu::always_inline]] inline bool Interpreter::DeferMethod(const ByteCode& chunk, std::size_t at, std::size_t slot,
                                                            InstanceObject& instance, const ClassMethod& method) {
    if (debugger_ != nullptr || method.code == nullptr || !CalledAtOnce(chunk, at))
        return false;
    DropPendingMethods(slot);
    waitingMethods_.push_back(WaitingMethod{slot, &instance, &method});
    return true;
}

// The method waiting for the call whose callee's slot is `slot`, if the
// callee is the instance it was read off (those noted above that slot can
// no longer be called and are dropped); null otherwise. The entry stays
// until the call is entered.
const ClassMethod* Interpreter::PendingMethod(std::size_t slot, const Object& callee) noexcept {
    DropPendingMethods(slot + 1);
    if (waitingMethods_.empty() || waitingMethods_.back().slot != slot ||
        waitingMethods_.back().instance != HeldInstance(callee))
        return nullptr;
    return waitingMethods_.back().method;
}

void Interpreter::WaitingMethods::Grow() { room_.resize(room_.empty() ? 8 : room_.size() * 2); }

// The methods noted for slots at or above `from` dropped (their calls can
// no longer be reached: a handler has taken over, or a run has ended).
// OP_CALL of a method waiting for it: a frame over the callee (the
// receiver, or a reference to the calling frame's receiver) and its
// arguments, as for a bound method of the same receiver.
Result Interpreter::CallPendingMethod(CallFrame*& frame, Object* slots, std::uint8_t count, const ClassMethod& method) {
    waitingMethods_.pop_back();
    const Object* receiver = Object::Deref(slots);
    InstanceObject* instance = HeldInstance(*receiver);
    static const std::shared_ptr<ClassObject> kNoBase;
    const std::shared_ptr<ClassObject>& base =
        instance != nullptr && instance->Class() != nullptr ? instance->Class()->Base() : kNoBase;
    std::uint8_t fitted = count;
    QV_TRY(FitArguments(*method.code, fitted));
    QV_TRY(PushFrame(slots, method.code, method.upvalues, receiver, base, true));
    frame = frames_[frameCount_ - 1].get();
    frame->argumentCount = fitted;
    return Result();
}

// OP_GETTHIS followed by OP_GETPROP or OP_SETPROP of a field or method the
// receiver's class has: both run as one step, reading or writing the field
// of the frame's receiver in place (no copy of the receiver pushed and
// dropped), with the same results and instruction count. False, with
// nothing done, where anything would go otherwise (the name, the class, no
// such field, a full stack): the two then run one by one.
bool Interpreter::ThisProperty(CallFrame& frame) {
    const ByteCode& chunk = *frame.Code();
    const std::size_t next = frame.ip;
    if (next + 3 > chunk.code.size() || (top_ + 1 > reach_ && !Widen(top_ + 1)))
        return false;
    const std::uint8_t op = chunk.code[next];
    if (op != OP_GETPROP && op != OP_SETPROP)
        return false;
    InstanceObject* instance = HeldInstance(frame.receiver);
    if (instance == nullptr || instance->Class() == nullptr)
        return false;
    PropertySite* site = SiteOf(chunk, chunk.ReadU16(next + 1));
    if (site == nullptr || site->state != 1)
        return false;
    const PropertySite::Seen& seen = site->In(*instance->Class());
    InstanceFields& fields = instance->Fields();
    const bool field = seen.slot >= 0 && static_cast<std::size_t>(seen.slot) < fields.size();
    if (op == OP_SETPROP) {
        if (!field || top_ == 0)
            return false;
        StoreField(fields[static_cast<std::size_t>(seen.slot)], Top(), chunk, next + 3);
    } else if (seen.method != nullptr) {
        if (DeferMethod(chunk, next, top_, *instance, *seen.method)) {
            // The callee's slot refers to the receiver, which the frame
            // holds until the call has returned (written in place over a
            // slot that owns nothing).
            Object& callee = values_[top_];
            if (OwnsNothing(callee) && !frame.receiver.IsReference()) {
                if (callee.TypeEntry() != nullptr)
                    callee.AdoptTypeEntry(nullptr);
                StorePointer(&callee, &frame.receiver);
                callee.SetManager(&ObjectReferenceManager);
            } else {
                callee = Object::MakeReference(frame.receiver);
            }
        } else if (!BindMethod(values_[top_], frame.receiver, false, *seen.method).IsOk()) {
            // Bound straight into the slot above the top.
            return false;
        }
        ++top_;
    } else if (field) {
        Object& value = fields[static_cast<std::size_t>(seen.slot)];
        // The receiver pushed by OP_GETTHIS would share the instance with
        // the frame: a container or text is read through a reference.
        if (ReadThroughReference(value)) {
            pinnedInstances_[nextPin_++ % pinnedInstances_.size()] = *PeekInstanceValue(frame.receiver);
            // (Kept apart from the ring while the reference may be in use
            // across code of the program.)
            if (!ScriptDetail::UsedUpBeforeCode(chunk, next + 3))
                (void)HoldInstance(*PeekInstanceValue(frame.receiver), top_);
            values_[top_++] = Object::MakeReference(value);
        } else if (OwnsNothing(values_[top_])) {
            CopyInto(values_[top_++], *Object::Deref(&value));
        } else {
            Object copy;
            Object::Assign(copy, *Object::Deref(&value));
            values_[top_++] = std::move(copy);
        }
    } else {
        return false;
    }
    frame.start = next;
    frame.ip = next + 3;
    --budget_;
    return true;
}

// OP_GETPROP of an instance's field or method (the instance in `object`,
// held by the top slot itself or reached through the reference there): the
// top replaced with a bound method, a reference to a container or text of
// an instance that lives on, or a copy of any other field's value.
Result Interpreter::ReadProperty(const ByteCode& chunk, std::size_t at, Object& slot, Object& object,
                                 std::shared_ptr<InstanceObject>& instance) {
    const std::uint16_t index = chunk.ReadU16(at + 1);
    PropertySite* site = SiteOf(chunk, index);
    const std::string& name = site->name;
    const bool throughReference = slot.IsReference();
    const std::shared_ptr<ClassObject>& klass = instance->Class();
    const PropertySite::Seen* seen = klass != nullptr ? &site->In(*klass) : nullptr;
    InstanceFields& fields = instance->Fields();
    Object result;
    if (seen != nullptr && seen->method != nullptr) {
        if (DeferMethod(chunk, at, static_cast<std::size_t>(&slot - values_.data()), *instance, *seen->method)) {
            // The instance itself stands in the callee's slot (a copy of
            // a variable's: the arguments may assign the variable).
            if (&object != &slot && slot.IsReference() && slot.TypeEntry() == nullptr) {
                // A reference owns nothing: the copy is written over it.
                ::new (static_cast<void*>(slot.Storage())) std::shared_ptr<InstanceObject>(instance);
                slot.SetManager(&InstanceValueManager);
                if (object.TypeEntry() != nullptr)
                    Object::ReplaceTypeEntry(slot, object.TypeEntry());
            } else if (&object != &slot) {
                Object copy;
                Object::Assign(copy, object);
                slot = std::move(copy);
            }
            return Result();
        }
        if (OwnsNothing(slot)) {
            // The object was reached through a reference: the bound
            // method takes its place directly.
            return BindMethod(slot, object, false, *seen->method);
        }
        // The slot holds the instance itself, and the bound method takes
        // its place: the record takes the instance over.
        QV_TRY(BindMethod(result, object, &object == &slot, *seen->method));
    } else if (seen != nullptr && seen->slot >= 0 && static_cast<std::size_t>(seen->slot) < fields.size()) {
        // A container or text in a field of an instance that lives on is
        // read through a reference, so that an element stored into it
        // reaches the field; anything else is read as the value it holds
        // now.
        Object* field = &fields[static_cast<std::size_t>(seen->slot)];
        if ((throughReference || instance.use_count() > 1) && ReadThroughReference(*field)) {
            // The instance stays alive while the reference may be in use,
            // whatever the program does meanwhile.
            pinnedInstances_[nextPin_++ % pinnedInstances_.size()] = instance;
            // (Kept apart from the ring while the reference may be in use
            // across code of the program.)
            if (!ScriptDetail::UsedUpBeforeCode(chunk, at + 3))
                (void)HoldInstance(instance, static_cast<std::size_t>(&slot - values_.data()));
            result = Object::MakeReference(*field);
        } else if (OwnsNothing(slot)) {
            // The object was reached through a reference: the value takes
            // its place directly.
            CopyInto(slot, *Object::Deref(field));
            return Result();
        } else {
            result = Stored(*field);
        }
    } else {
        return ObjectFailureText(ErrorCode::SymbolNotFound,
                                 "Instance of '" + ClassName(klass) + "' has no field or method '" + name + "'.");
    }
    slot = std::move(result);
    return Result();
}

// OP_GETPROP whose top slot holds an instance or a reference to one: the
// property read (true, with its outcome in `read`); false, with nothing
// done, for every other value and an invalid name.
bool Interpreter::ReadInstanceProperty(const ByteCode& chunk, std::size_t at, Result& read) {
    PropertySite* site = SiteOf(chunk, chunk.ReadU16(at + 1));
    if (site == nullptr || site->state != 1 || top_ == 0)
        return false;
    Object& slot = Top();
    Object* object = Object::Deref(&slot);
    std::shared_ptr<InstanceObject>* held = PeekInstanceValue(*object);
    if (held == nullptr || *held == nullptr)
        return false;
    read = ReadProperty(chunk, at, slot, *object, *held);
    return true;
}

// OP_SETPROP of a field of an instance (held by the top slot or reached
// through the reference there): the value below it copied into the field
// and the instance's slot dropped (true); false, with nothing done, for
// every other value, name or field.
bool Interpreter::WriteInstanceProperty(const ByteCode& chunk, std::uint16_t index, std::size_t next) {
    PropertySite* site = SiteOf(chunk, index);
    if (site == nullptr || site->state != 1 || top_ < 2)
        return false;
    std::shared_ptr<InstanceObject>* held = PeekInstanceValue(*Object::Deref(&Top()));
    if (held == nullptr || *held == nullptr || (*held)->Class() == nullptr)
        return false;
    const std::int32_t slot = site->In(*(*held)->Class()).slot;
    InstanceFields& fields = (*held)->Fields();
    if (slot < 0 || static_cast<std::size_t>(slot) >= fields.size())
        return false;
    StoreField(fields[static_cast<std::size_t>(slot)], Top(1), chunk, next);
    Pop();
    return true;
}

// OP_GETPROP whose top slot holds a struct or a reference to one, of a
// member the struct has: the member read as the general step reads it (a
// reference to it where the struct was reached through one), true; false,
// with nothing done, for every other value, name or member.
bool Interpreter::ReadStructProperty(const ByteCode& chunk, std::size_t at) {
    PropertySite* site = SiteOf(chunk, chunk.ReadU16(at + 1));
    if (site == nullptr || site->state != 1 || top_ == 0)
        return false;
    Object& slot = Top();
    Object* object = Object::Deref(&slot);
    StructRecord* record =
        object->Manager() == &StructManager ? static_cast<StructRecord*>(ScriptDetail::LoadPointer(object)) : nullptr;
    Object* member = record != nullptr ? SiteMember(*site, *record) : nullptr;
    if (member == nullptr)
        return false;
    if (slot.IsReference() && slot.TypeEntry() == nullptr && !member->IsReference()) {
        // A reference to the member in place of the reference to the struct.
        ScriptDetail::StorePointer(&slot, member);
        return true;
    }
    Object result = slot.IsReference() ? Object::MakeReference(*member) : Stored(*member);
    slot = std::move(result);
    return true;
}

// OP_SETPROP of a struct's member (the struct held by the top slot or
// reached through the reference there): the value below it stored into
// the member as the general step stores it and the struct's slot dropped
// (true); false, with nothing done, for every other value, name or member
// and for a value the member refuses.
bool Interpreter::WriteStructProperty(const ByteCode& chunk, std::uint16_t index, std::size_t next) {
    PropertySite* site = SiteOf(chunk, index);
    if (site == nullptr || site->state != 1 || top_ < 2)
        return false;
    Object* object = Object::Deref(&Top());
    StructRecord* record =
        object->Manager() == &StructManager ? static_cast<StructRecord*>(ScriptDetail::LoadPointer(object)) : nullptr;
    Object* member = record != nullptr ? SiteMember(*site, *record) : nullptr;
    const bool dropped = next < chunk.code.size() && chunk.code[next] == OP_POP;
    if (member == nullptr || !StoreStructMember(*record, *member, Top(1), dropped).IsOk())
        return false;
    Pop();
    return true;
}

// The class `super` names in a method's frame: the base of the class that
// declares the running method, found along the receiver's class and its
// bases (an inherited method calling `super` reaches its own base, whatever
// class the receiver has); the frame's super class, or the base of the
// receiver's class, for code no class declares. (Only the general step's
// entries set the frame's super class; the fast lane enters only methods
// found along the receiver's classes and leaves it as it is.)
std::shared_ptr<ClassObject> SuperClassOf(const Interpreter::CallFrame& frame, InstanceObject& instance) {
    for (ClassObject* klass = instance.Class().get(); klass != nullptr; klass = klass->Base().get()) {
        for (const ClassMethod& method : klass->Methods()) {
            if (method.code != nullptr && method.code == frame.Code())
                return klass->Base();
        }
    }
    if (frame.superClass != nullptr)
        return frame.superClass;
    return instance.Class() != nullptr ? instance.Class()->Base() : nullptr;
}

namespace {

// A new instance of the class the slot holds itself (no type entry) whose
// defaults are all copied as their bytes, in the slot's place: the instance
// takes the class over. False, nothing done, for any other slot.
[[gnu::always_inline]] inline bool PutPlainInstance(Object& slot, HeldValueCycles& cycles) {
    if (slot.Manager() != &ClassValueManager || slot.TypeEntry() != nullptr)
        return false;
    auto& klass = *ScriptDetail::InlineValue<std::shared_ptr<ClassObject>>(&slot);
    if (klass == nullptr)
        return false;
    ClassObject& made = *klass;
    const std::size_t count = made.FieldLayout().size();
    if (!made.DefaultsArePlain())
        return false;
    std::shared_ptr<InstanceObject> instance = NewFromImage(klass, made, count, cycles, true);
    klass.~shared_ptr();
    ::new (static_cast<void*>(slot.Storage())) std::shared_ptr<InstanceObject>(std::move(instance));
    slot.SetManager(&InstanceValueManager);
    return true;
}

// A new instance of `klass`, which `slot` holds or refers to, in the
// slot's place.
Result PutNewInstance(Object& slot, std::shared_ptr<ClassObject>& klass, HeldValueCycles& cycles) {
    if (PutPlainInstance(slot, cycles))
        return Result();
    std::shared_ptr<InstanceObject> made = NewInstance(klass, cycles);
    const StorageManager held = slot.Manager();
    if (slot.TypeEntry() == nullptr &&
        (held == &ClassValueManager || held == &ObjectReferenceManager || held == &EmptyManager)) {
        // The class the slot holds itself gives way to the instance; a
        // reference to it (or nothing) owns nothing to let go of.
        if (held == &ClassValueManager)
            GetClassValue(slot)->~shared_ptr();
        ::new (static_cast<void*>(slot.Storage())) std::shared_ptr<InstanceObject>(std::move(made));
        slot.SetManager(&InstanceValueManager);
        return Result();
    }
    Object instance;
    QV_TRY(SetInstanceValue(instance, std::move(made)));
    slot = std::move(instance);
    return Result();
}

}  // namespace

// A new instance of the class on top, in its place.
Result Interpreter::ExecuteNew() {
    if (top_ == 0)
        return Result::FromCode(ErrorCode::OutOfRange);
    LookForHeldCyclesBefore(values_.data() + top_);
    Object& top = Top();
    auto* klass = GetClassValue(top);
    if (klass == nullptr || *klass == nullptr) {
        std::string typeName = "null";
        if (const TypeTag* tag = Object::Deref(&top)->GetTag(); tag != nullptr && tag->name != nullptr)
            typeName = tag->name;
        return ObjectFailureText(ErrorCode::Mismatch, "NEW: expected class value, got " + typeName);
    }
    return PutNewInstance(top, *klass, cycles_);
}

bool Interpreter::NewInPlace(Object& slot) noexcept {
    LookForHeldCyclesBefore(&slot + 1);
    try {
        if (PutPlainInstance(slot, cycles_))
            return true;
        auto* klass = GetClassValue(slot);
        if (klass == nullptr || *klass == nullptr)
            return false;
        return PutNewInstance(slot, *klass, cycles_).IsOk();
    } catch (...) {
        return false;
    }
}

Result Interpreter::ExecuteClassInstruction(std::uint8_t op, CallFrame*& frame, std::size_t at) {
    ByteCode& chunk = *frame->Code();
    auto u16 = [&](std::size_t offset) { return chunk.ReadU16(at + offset); };
    auto constant = [&](std::uint16_t index) -> const Object* {
        return index < chunk.constants.size() ? &chunk.constants[index] : nullptr;
    };
    auto nameConstant = [&](std::uint16_t index, std::string& name) {
        const Object* value = constant(index);
        if (value == nullptr || !value->IsString())
            return false;
        name = NameOf(*value);
        return true;
    };
    auto receiverInstance = [&]() -> std::shared_ptr<InstanceObject> {
        auto* instance = GetInstanceValue(frame->receiver);
        return instance != nullptr ? *instance : nullptr;
    };
    switch (op) {
        case OP_CLASS: {
            const Object* held = constant(u16(0));
            auto* blueprint = held != nullptr ? GetClassValue(*held) : nullptr;
            if (blueprint == nullptr || *blueprint == nullptr)
                return ObjectFailure(ErrorCode::InvalidData,
                                     "CLASS: constant pool slot does not hold a class blueprint.");
            auto klass = std::make_shared<ClassObject>(**blueprint);
            cycles_.Note(klass);
            std::shared_ptr<ClassObject> base;
            if (!klass->BaseName().empty() && klass->BaseOnTop()) {
                // The variable the base name stands for, pushed last.
                auto* candidate = top_ > frame->slots ? GetClassValue(*Object::Deref(&values_[top_ - 1])) : nullptr;
                if (candidate == nullptr || *candidate == nullptr)
                    return ObjectFailureText(ErrorCode::NotFound, "CLASS: base '" + klass->BaseName() + "' of class '" +
                                                                      klass->Name() + "' is not a class.");
                base = *candidate;
            } else if (!klass->BaseName().empty()) {
                // From the top down: the innermost class of the name.
                for (std::size_t i = top_; i > frame->slots && base == nullptr; --i) {
                    auto* candidate = GetClassValue(*Object::Deref(&values_[i - 1]));
                    if (candidate != nullptr && *candidate != nullptr && (*candidate)->Name() == klass->BaseName())
                        base = *candidate;
                }
                if (base == nullptr)
                    return ObjectFailureText(ErrorCode::NotFound,
                                             "CLASS: base class '" + klass->BaseName() + "' not bound at link time");
            }
            QV_TRY(ClassObject::Link(*klass, base));
            for (ClassMethod& method : klass->Methods()) {
                method.upvalues.clear();
                if (method.code == nullptr)
                    continue;
                for (std::uint32_t word : method.code->upvalues) {
                    const std::uint16_t index = static_cast<std::uint16_t>(word & 0xFFFF);
                    if ((word >> 16) != 0) {
                        if (frame->slots + index >= values_.size())
                            return ObjectFailure(ErrorCode::OutOfRange, "Method upvalue forward index out of range.");
                        method.upvalues.push_back(Capture(*frame, &values_[frame->slots + index]));
                    } else {
                        if (index >= frame->Captured().size())
                            return ObjectFailure(ErrorCode::OutOfRange, "Method upvalue forward index out of range.");
                        method.upvalues.push_back(frame->Captured()[index]);
                    }
                }
            }
            Object value;
            QV_TRY(SetClassValue(value, klass));
            return Push(std::move(value));
        }
        case OP_NEW: return ExecuteNew();
        case OP_INVOKE:
        case OP_INVOKESUPER: {
            const bool super = op == OP_INVOKESUPER;
            const char* prefix = super ? "INVOKESUPER: " : "INVOKE: ";
            if (frameCount_ >= frames_.size())
                return ObjectFailure(kResourceLimitCode, "Stackoverflow.");
            const std::uint8_t count = chunk.code[at + 2];
            std::string name;
            if (!nameConstant(u16(0), name))
                return ObjectFailureText(ErrorCode::InvalidData,
                                         std::string(prefix) + "invalid method name in constant pool.");
            if (count + 1u > top_ - frame->slots)
                return ObjectFailure(ErrorCode::OutOfRange, "Not enough values on the stack.");
            Object* slots = &values_[top_ - count - 1];
            std::shared_ptr<ClassObject> search;
            Object receiver;
            if (super) {
                std::shared_ptr<InstanceObject> instance = receiverInstance();
                if (instance == nullptr)
                    return ObjectFailure(ErrorCode::InvalidState, "INVOKESUPER: 'this' is not an instance.");
                search = SuperClassOf(*frame, *instance);
                if (search == nullptr)
                    return ObjectFailure(ErrorCode::InvalidState, "INVOKESUPER: current class has no base.");
                Object::Assign(receiver, frame->receiver);
            } else {
                auto* instance = GetInstanceValue(*slots);
                if (instance == nullptr || *instance == nullptr)
                    return ObjectFailure(ErrorCode::Mismatch, "INVOKE: receiver is not an instance.");
                search = (*instance)->Class();
                Object::Assign(receiver, *Object::Deref(slots));
            }
            const ClassMethod* method = search != nullptr ? ClassObject::FindMethod(*search, name) : nullptr;
            if (method == nullptr)
                return ObjectFailureText(ErrorCode::SymbolNotFound,
                                         std::string(prefix) + "method '" + name + "' not found on " +
                                             (super ? "base class '" : "class '") + ClassName(search) + "'");
            if (method->code == nullptr)
                return ObjectFailureText(ErrorCode::InvalidData, std::string(prefix) + "method has no byte code.");
            std::shared_ptr<ClassObject> superClass;
            if (super) {
                // The base of the class where the method was found.
                for (std::shared_ptr<ClassObject> c = search; c != nullptr; c = c->Base()) {
                    bool own = false;
                    for (const ClassMethod& m : c->Methods())
                        own = own || &m == method;
                    if (own) {
                        superClass = c->Base();
                        break;
                    }
                }
            } else if (auto* instance = GetInstanceValue(receiver); instance != nullptr && (*instance)->Class()) {
                superClass = (*instance)->Class()->Base();
            }
            std::uint8_t fitted = count;
            QV_TRY(FitArguments(*method->code, fitted));
            QV_TRY(PushFrame(slots, method->code, method->upvalues, &receiver, superClass, true));
            frame = frames_[frameCount_ - 1].get();
            frame->argumentCount = fitted;
            return Result();
        }
        case OP_GETSUPER: {
            std::string name;
            if (!nameConstant(u16(0), name))
                return ObjectFailure(ErrorCode::InvalidData, "GETSUPER: invalid method name in constant pool.");
            std::shared_ptr<InstanceObject> instance = receiverInstance();
            if (instance == nullptr)
                return ObjectFailure(ErrorCode::InvalidState, "GETSUPER: 'this' is not an instance.");
            std::shared_ptr<ClassObject> search = SuperClassOf(*frame, *instance);
            if (search == nullptr)
                return ObjectFailure(ErrorCode::InvalidState, "GETSUPER: current class has no base.");
            const ClassMethod* method = ClassObject::FindMethod(*search, name);
            if (method == nullptr)
                return ObjectFailureText(
                    ErrorCode::SymbolNotFound,
                    "GETSUPER: method '" + name + "' not found on base class '" + ClassName(search) + "'");
            if (DeferMethod(chunk, at - 1, top_, *instance, *method))
                return PushReference(frame->receiver);
            Object receiver;
            Object::Assign(receiver, frame->receiver);
            Object bound;
            QV_TRY(SetBoundMethodValue(
                bound, std::make_shared<BoundMethodObject>(std::move(receiver), method->code, method->upvalues)));
            return Push(std::move(bound));
        }
        case OP_GETTHIS:
            if (frame->receiver.IsEmpty())
                return ObjectFailure(ErrorCode::InvalidState, "GETTHIS: 'this' used outside method context");
            if (debugger_ == nullptr && ThisProperty(*frame))
                return Result();
            return PushCopy(frame->receiver);
        case OP_CLONE: {
            if (top_ == 0)
                return Result::FromCode(ErrorCode::OutOfRange);
            auto* instance = GetInstanceValue(Top());
            if (instance == nullptr || *instance == nullptr)
                return ObjectFailure(ErrorCode::Mismatch, "CLONE: expected an instance.");
            const InstanceFields& fields = (*instance)->Fields();
            auto copy = InstanceObject::Make((*instance)->Class(), fields.size());
            cycles_.Note(*copy);
            for (std::size_t i = 0; i < fields.size(); ++i)
                Object::Assign(copy->Fields()[i], fields[i]);
            Object cloned;
            QV_TRY(SetInstanceValue(cloned, copy));
            Pop();
            return Push(std::move(cloned));
        }
        case OP_QUERYITF: {
            std::string name;
            if (!nameConstant(u16(0), name))
                return ObjectFailure(ErrorCode::InvalidData, "QUERYITF: invalid interface name in constant pool.");
            if (top_ == 0)
                return Result::FromCode(ErrorCode::OutOfRange);
            bool found = false;
            if (auto* instance = GetInstanceValue(Top()); instance != nullptr && *instance != nullptr) {
                for (std::shared_ptr<ClassObject> c = (*instance)->Class(); c != nullptr && !found; c = c->Base()) {
                    for (const std::string& itf : c->Interfaces())
                        found = found || itf == name;
                }
            }
            Pop();
            return Push(Object::FromBool(found));
        }
        case OP_GETSTATIC:
        case OP_SETSTATIC: {
            const bool get = op == OP_GETSTATIC;
            std::string name;
            if (!nameConstant(u16(0), name))
                return ObjectFailure(ErrorCode::InvalidData,
                                     get ? "GETSTATIC: invalid field name." : "SETSTATIC: invalid field name.");
            std::shared_ptr<InstanceObject> instance = receiverInstance();
            if (instance == nullptr || instance->Class() == nullptr)
                return ObjectFailure(ErrorCode::InvalidState, get ? "GETSTATIC: 'this' is not an instance."
                                                                  : "SETSTATIC: 'this' is not an instance.");
            if (get) {
                Object* field = ClassObject::FindStatic(*instance->Class(), name);
                if (field == nullptr)
                    return ObjectFailureText(ErrorCode::SymbolNotFound,
                                             "GETSTATIC: static field '" + name + "' not found.");
                return PushCopy(*field);
            }
            if (top_ == 0)
                return Result::FromCode(ErrorCode::OutOfRange);
            instance->Class()->Statics()[name] = Stored(Top());
            Pop();
            return Result();
        }
        case OP_GETPROP: {
            PropertySite* site = SiteOf(chunk, u16(0));
            if (site == nullptr || site->state != 1)
                return ObjectFailure(ErrorCode::InvalidData, "Invalid property name.");
            const std::string& name = site->name;
            if (top_ == 0)
                return Result::FromCode(ErrorCode::OutOfRange);
            Result read;
            if (ReadInstanceProperty(chunk, at - 1, read))
                return read;
            Object& slot = Top();
            const bool throughReference = slot.IsReference();
            Object* object = Object::Deref(&slot);
            Object result;
            std::shared_ptr<InstanceObject>* held = GetInstanceValue(*object);
            if (NamedObjectTable* module = held == nullptr ? GetNamedObjectTable(*object) : nullptr) {
                auto found = module->table.find(name);
                if (found == module->table.end())
                    return ObjectFailureText(ErrorCode::SymbolNotFound,
                                             "Undefined export '" + name + "' in module '" + module->name + "'.");
                result = Stored(found->second);
            } else if (held != nullptr && *held != nullptr) {
                return ReadProperty(chunk, at - 1, slot, *object, *held);
            } else if (StructRecord* record = object->GetStruct()) {
                Object* member = SiteMember(*site, *record);
                if (member == nullptr)
                    return ObjectFailureText(ErrorCode::SymbolNotFound, "Struct has no field '" + name + "'.");
                result = throughReference ? Object::MakeReference(*member) : Stored(*member);
            } else if (object->IsStruct()) {
                return ObjectFailure(ErrorCode::InvalidData, "Invalid struct object.");
            } else {
                return ObjectFailure(ErrorCode::Mismatch, "Property access requires a struct or module.");
            }
            Top() = std::move(result);
            return Result();
        }
        case OP_SETPROP: {
            PropertySite* site = SiteOf(chunk, u16(0));
            if (site == nullptr || site->state != 1)
                return ObjectFailure(ErrorCode::InvalidData, "Invalid property name.");
            const std::string& name = site->name;
            if (top_ < 2)
                return Result::FromCode(ErrorCode::OutOfRange);
            if (WriteInstanceProperty(chunk, u16(0), at + 2))
                return Result();
            Object* object = Object::Deref(&Top());
            Object& value = Top(1);
            std::shared_ptr<InstanceObject>* held = PeekInstanceValue(*object);
            if (held == nullptr)
                held = GetInstanceValue(*object);
            if (auto* instance = held; instance != nullptr && *instance != nullptr) {
                const std::shared_ptr<ClassObject>& klass = (*instance)->Class();
                const std::int32_t slot = klass != nullptr ? site->In(*klass).slot : -1;
                InstanceFields& fields = (*instance)->Fields();
                if (slot < 0 || static_cast<std::size_t>(slot) >= fields.size())
                    return ObjectFailureText(
                        ErrorCode::SymbolNotFound,
                        "Instance of '" + ClassName((*instance)->Class()) + "' has no field '" + name + "'.");
                CopyInto(fields[static_cast<std::size_t>(slot)], *Object::Deref(&value));
            } else if (StructRecord* record = object->GetStruct()) {
                Object* member = SiteMember(*site, *record);
                if (member == nullptr)
                    return ObjectFailureText(ErrorCode::SymbolNotFound, "Struct has no field '" + name + "'.");
                QV_TRY(StoreStructMember(*record, *member, value,
                                         at + 2 < chunk.code.size() && chunk.code[at + 2] == OP_POP));
            } else if (object->IsStruct()) {
                return ObjectFailure(ErrorCode::InvalidData, "Invalid struct object.");
            } else {
                return ObjectFailure(ErrorCode::Mismatch, "Property access requires a struct.");
            }
            Pop();
            return Result();
        }
        default: return ObjectFailure(ErrorCode::ServiceNotSupported, "Opcode is not supported.");
    }
}

}  // namespace QvMeasSrv
