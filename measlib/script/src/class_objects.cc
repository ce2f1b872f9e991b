// Classes, instances, bound methods, closures and captured variables.
#include "measlib/script/class_objects.h"

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <new>
#include <unordered_map>
#include <utility>

#include "measlib/script/collections.h"
#include "measlib/script/runtime_objects.h"
#include "measlib/script/scalar_storage.h"
#include "measlib/script/struct_objects.h"
#include "measlib/script/value_stack.h"
#include "spare_blocks_internal.h"
#include "storage_internal.h"

namespace QvMeasSrv {

using namespace ScriptDetail;

namespace {

std::uint64_t NextClassIdentity() noexcept {
    static std::atomic<std::uint64_t> next{1};
    return next.fetch_add(1, std::memory_order_relaxed);
}

}  // namespace

struct ClassObject::ShapesOverBases {
    std::mutex guard;
    std::vector<std::pair<std::uint64_t, std::uint64_t>> byBase;  // base shape, shape

    std::uint64_t Over(std::uint64_t base) {
        const std::lock_guard<std::mutex> lock(guard);
        for (const auto& [seen, shape] : byBase)
            if (seen == base)
                return shape;
        byBase.emplace_back(base, NextClassIdentity());
        return byBase.back().second;
    }
};

ClassObject::ClassObject(std::string name, std::string baseName, std::vector<std::string> interfaces)
    : name_(std::move(name)),
      baseName_(std::move(baseName)),
      interfaces_(std::move(interfaces)),
      identity_(NextClassIdentity()),
      shape_(identity_),
      shapes_(std::make_shared<ShapesOverBases>()) {
    statics_.max_load_factor(1.0f);
}

ClassObject::ClassObject(const ClassObject& other)
    : name_(other.name_),
      baseName_(other.baseName_),
      interfaces_(other.interfaces_),
      fields_(other.fields_),
      methods_(other.methods_),
      statics_(other.statics_),
      base_(other.base_),
      linked_(other.linked_),
      baseOnTop_(other.baseOnTop_),
      identity_(NextClassIdentity()),
      shape_(other.shape_),
      shapes_(other.shapes_) {}

const std::vector<const ClassField*>& ClassObject::FieldLayout() {
    if (layoutReady_)
        return layout_;
    layout_.clear();
    layoutLevels_.clear();
    // The same bound on the base chain as the lookups.
    const ClassObject* current = this;
    for (int depth = 0; current != nullptr && depth < 64; ++depth) {
        for (const ClassField& field : current->fields_) {
            bool seen = false;
            for (const ClassField* kept : layout_)
                seen = seen || kept->name == field.name;
            if (!seen) {
                layout_.push_back(&field);
                layoutLevels_.push_back(static_cast<std::uint8_t>(depth));
            }
        }
        current = current->base_.get();
    }
    layoutCopies_.clear();
    layoutBytes_ = true;
    layoutPlain_ = true;
    for (const ClassField* field : layout_) {
        const Object& value = field->initialValue;
        const StorageManager manager = value.Manager();
        DefaultCopy copy = DefaultCopy::Other;
        if (manager == &EmptyManager || ScriptDetail::IsPlainManager(manager))
            copy = value.TypeEntry() == nullptr ? DefaultCopy::Bytes : DefaultCopy::BytesAndEntry;
        layoutBytes_ = layoutBytes_ && copy == DefaultCopy::Bytes;
        layoutPlain_ = layoutPlain_ && copy != DefaultCopy::Other;
        layoutCopies_.push_back(copy);
    }
    defaultImage_.reset();
    defaultEntrySlots_.clear();
    if (layoutPlain_ && !layout_.empty()) {
        defaultImage_ = std::make_unique<Object[]>(layout_.size());
        for (std::size_t i = 0; i < layout_.size(); ++i) {
            const Object& value = layout_[i]->initialValue;
            std::memcpy(defaultImage_[i].Storage(), value.Storage(), 16);
            defaultImage_[i].SetManager(value.Manager());
            if (value.TypeEntry() != nullptr) {
                Object::ReplaceTypeEntry(defaultImage_[i], value.TypeEntry());
                defaultEntrySlots_.push_back(static_cast<std::uint32_t>(i));
            }
        }
    }
    layoutReady_ = true;
    return layout_;
}

std::int32_t ClassObject::FieldSlot(const std::string& name) {
    const std::vector<const ClassField*>& layout = FieldLayout();
    for (std::size_t i = 0; i < layout.size(); ++i) {
        if (layout[i]->name == name)
            return static_cast<std::int32_t>(i);
    }
    return -1;
}

Result ClassObject::Link(ClassObject& klass, std::shared_ptr<ClassObject>& base) {
    if (klass.linked_)
        return Result();
    if (!klass.baseName_.empty()) {
        if (base == nullptr)
            return Fail(ErrorCode::NotFound, "ClassObject::Link: base class not resolved.", QV_HERE);
        klass.base_ = std::move(base);
        klass.linked_ = true;
        klass.layoutReady_ = false;
        klass.shape_ = klass.shapes_->Over(klass.base_->shape_);
        return Result();
    }
    if (base != nullptr)
        return Fail(ErrorCode::InvalidParameter, "ClassObject::Link: base passed for root class.", QV_HERE);
    klass.linked_ = true;
    return Result();
}

const ClassMethod* ClassObject::FindMethod(const ClassObject& klass, const std::string& name) noexcept {
    // The base chain is finite unless a class was linked to itself; the walk
    // is bounded all the same.
    const ClassObject* current = &klass;
    for (int depth = 0; current != nullptr && depth < 1024; ++depth) {
        for (const ClassMethod& method : current->methods_) {
            if (method.name == name)
                return &method;
        }
        current = current->base_.get();
    }
    return nullptr;
}

Object* ClassObject::FindStatic(ClassObject& klass, const std::string& name) noexcept {
    auto it = klass.statics_.find(name);
    return it == klass.statics_.end() ? nullptr : &it->second;
}

std::string ClassObject::ToText(const ClassObject& klass) { return "<class " + klass.name_ + ">"; }

InstanceObject::InstanceObject(std::shared_ptr<ClassObject> klass)
    : class_(std::move(klass)), classIdentity_(class_ != nullptr ? class_->Identity() : 0) {
    const std::size_t count = class_ != nullptr ? class_->FieldLayout().size() : 0;
    if (count != 0) {
        fields_.data_ = new Object[count];
        fields_.end_ = fields_.data_ + count;
        ownsFields_ = true;
    }
}

InstanceObject::InstanceObject(std::shared_ptr<ClassObject> klass, Object* fields, std::size_t count) noexcept
    : class_(std::move(klass)), classIdentity_(class_ != nullptr ? class_->Identity() : 0) {
    fields_.data_ = fields;
    fields_.end_ = fields + count;
}

InstanceObject::~InstanceObject() {
    // No longer followed.
    if (next != nullptr) {
        prev->next = next;
        next->prev = prev;
    }
    if (ownsFields_)
        delete[] fields_.data_;
}

namespace {

// An instance with room for up to N fields of its own. The fields that own
// nothing when it goes (plain scalars, references and nothing, without type
// entries) are passed over; the others are destroyed in the order of the
// slots from the last on.
template <std::size_t N>
class InstanceWithFields final : public InstanceObject {
  public:
    InstanceWithFields(std::shared_ptr<ClassObject> klass, std::size_t count, const Object* image) noexcept
        : InstanceObject(std::move(klass), reinterpret_cast<Object*>(slots_), count) {
        std::size_t made = 0;
        if (image != nullptr) {
            std::memcpy(slots_, static_cast<const void*>(image), count * sizeof(Object));
            made = count;
        }
        for (std::size_t i = made; i < N; ++i)
            ::new (static_cast<void*>(slots_ + i * sizeof(Object))) Object();
    }
    InstanceWithFields(const InstanceWithFields&) = delete;
    InstanceWithFields& operator=(const InstanceWithFields&) = delete;
    ~InstanceWithFields() {
        Object* fields = std::launder(reinterpret_cast<Object*>(slots_));
        for (std::size_t i = N; i-- > 0;) {
            Object& field = fields[i];
            if (field.TypeEntry() != nullptr || HeldKindOf(field.Manager()) != HeldKind::Plain)
                field.~Object();
        }
    }

  private:
    alignas(Object) unsigned char slots_[N * sizeof(Object)];
};

// An instance whose fields are kept in a block of their own.
class InstanceWithBlock final : public InstanceObject {
  public:
    InstanceWithBlock(std::shared_ptr<ClassObject> klass, std::unique_ptr<Object[]>& block, std::size_t count) noexcept
        : InstanceObject(std::move(klass), block.get(), count), block_(std::move(block)) {}

  private:
    std::unique_ptr<Object[]> block_;
};

// Allocates an instance's block (the instance, its fields and its owners'
// count) from the thread's spare blocks.
template <class T>
struct SpareBlockAllocator {
    using value_type = T;
    SpareBlockAllocator() noexcept = default;
    template <class U>
    SpareBlockAllocator(const SpareBlockAllocator<U>&) noexcept {}
    T* allocate(std::size_t n) { return static_cast<T*>(TakeSpareBlock(n * sizeof(T))); }
    void deallocate(T* block, std::size_t n) noexcept { GiveSpareBlock(block, n * sizeof(T)); }
    template <class U>
    bool operator==(const SpareBlockAllocator<U>&) const noexcept {
        return true;
    }
};

template <std::size_t N>
std::shared_ptr<InstanceObject> MakeWithFields(std::shared_ptr<ClassObject>& klass, std::size_t count,
                                               const Object* image) {
    static_assert(alignof(InstanceWithFields<N>) <= alignof(std::max_align_t));
    return std::allocate_shared<InstanceWithFields<N>>(SpareBlockAllocator<InstanceWithFields<N>>(), std::move(klass),
                                                       count, image);
}

}  // namespace

std::shared_ptr<InstanceObject> InstanceObject::Make(std::shared_ptr<ClassObject> klass, std::size_t count) {
    return MakeTaking(klass, count);
}

std::shared_ptr<InstanceObject> InstanceObject::MakeTaking(std::shared_ptr<ClassObject>& klass, std::size_t count,
                                                           const Object* image) {
    switch (count) {
        case 0:
        case 1: return MakeWithFields<1>(klass, count, image);
        case 2: return MakeWithFields<2>(klass, count, image);
        case 3: return MakeWithFields<3>(klass, count, image);
        case 4: return MakeWithFields<4>(klass, count, image);
        case 5:
        case 6: return MakeWithFields<6>(klass, count, image);
        case 7:
        case 8: return MakeWithFields<8>(klass, count, image);
        default: break;
    }
    if (count <= 12)
        return MakeWithFields<12>(klass, count, image);
    if (count <= 16)
        return MakeWithFields<16>(klass, count, image);
    auto block = std::make_unique<Object[]>(count);
    if (image != nullptr)
        std::memcpy(static_cast<void*>(block.get()), image, count * sizeof(Object));
    return std::make_shared<InstanceWithBlock>(std::move(klass), block, count);
}

Object* InstanceObject::FindField(const std::string& name) {
    const std::int32_t slot = class_ != nullptr ? class_->FieldSlot(name) : -1;
    return slot >= 0 && static_cast<std::size_t>(slot) < fields_.size() ? &fields_[static_cast<std::size_t>(slot)]
                                                                        : nullptr;
}

std::string InstanceObject::ToText(const InstanceObject* instance) {
    char address[32];
    const int written = std::snprintf(address, sizeof(address), "0x%lx",
                                      static_cast<unsigned long>(reinterpret_cast<std::uintptr_t>(instance)));
    if (written <= 0 || static_cast<std::size_t>(written) >= sizeof(address))
        return std::string();
    const std::string className =
        instance != nullptr && instance->class_ != nullptr ? instance->class_->Name() : std::string("?");
    return "<" + className + " instance @" + address + ">";
}

BoundMethodObject::BoundMethodObject(Object&& receiver, std::shared_ptr<ByteCode> code,
                                     std::vector<std::shared_ptr<UpvalueObject>> upvalues) noexcept
    : receiver_(std::move(receiver)), code_(std::move(code)), upvalues_(std::move(upvalues)) {}

void BoundMethodObject::Rebind(Object& receiver, bool take, const std::shared_ptr<ByteCode>& code,
                               const std::vector<std::shared_ptr<UpvalueObject>>& upvalues) {
    // The same receiver again (the same holder of the same record) is kept.
    const bool same = receiver_.Manager() == receiver.Manager() && receiver_.TypeEntry() == receiver.TypeEntry() &&
                      std::memcmp(receiver_.Storage(), receiver.Storage(), 16) == 0;
    if (take)
        Object::MoveAssign(receiver_, receiver);
    else if (!same)
        Object::Assign(receiver_, receiver);
    if (code_ != code)
        code_ = code;
    bool sameUpvalues = upvalues_.size() == upvalues.size();
    for (std::size_t i = 0; sameUpvalues && i < upvalues.size(); ++i)
        sameUpvalues = upvalues_[i] == upvalues[i];
    if (!sameUpvalues)
        upvalues_ = upvalues;
}

void UpvalueObject::Close() noexcept {
    if (location_ == &closed_)
        return;
    Object temporary;
    location_->Act(StorageAction::Move, &temporary);
    Object::Swap(temporary, closed_);
    Object::DestroyValue(temporary);
    closed_.AdoptTypeEntry(location_->DetachTypeEntry());
    location_ = &closed_;
}

// --- values that hold one another ---------------------------------------------------------------

namespace {

// The shared records a value can hold (a status value's result is a shared
// value; the values that hold one closure share its record). Every other
// kind a value holds by itself (a list, MAP, DICT, struct or table of
// names) is looked into; what a record shared
// in another way holds (byte code) counts as held from outside.
enum class SharedKind : std::uint8_t { Instance, Class, BoundMethod, Closure, Upvalue, Value };

// The node number of each record: open addressing over a table at most
// half full.
class RecordIndex {
  public:
    static constexpr std::size_t kNone = ~std::size_t{0};

    std::size_t Find(const void* record) const noexcept {
        if (entries_.empty())
            return kNone;
        for (std::size_t at = Start(record);; at = (at + 1) & (entries_.size() - 1)) {
            if (entries_[at].record == record)
                return entries_[at].node;
            if (entries_[at].record == nullptr)
                return kNone;
        }
    }
    // The number of the record (kNone when new, to be set by the caller).
    std::size_t& Slot(const void* record) {
        if ((used_ + 1) * 2 > entries_.size())
            Grow();
        std::size_t at = Start(record);
        while (entries_[at].record != nullptr && entries_[at].record != record)
            at = (at + 1) & (entries_.size() - 1);
        if (entries_[at].record == nullptr) {
            entries_[at].record = record;
            ++used_;
        }
        return entries_[at].node;
    }

  private:
    struct Entry {
        const void* record = nullptr;
        std::size_t node = kNone;
    };
    std::size_t Start(const void* record) const noexcept {
        return static_cast<std::size_t>((reinterpret_cast<std::uintptr_t>(record) >> 4) * 0x9E3779B97F4A7C15ull >> 20) &
               (entries_.size() - 1);
    }
    void Grow() {
        std::vector<Entry> old = std::move(entries_);
        entries_.assign(old.empty() ? 64 : old.size() * 2, Entry{});
        for (const Entry& entry : old) {
            if (entry.record == nullptr)
                continue;
            std::size_t at = Start(entry.record);
            while (entries_[at].record != nullptr)
                at = (at + 1) & (entries_.size() - 1);
            entries_[at] = entry;
        }
    }
    std::vector<Entry> entries_;
    std::size_t used_ = 0;
};

class SharedGraph {
  public:
    // The record becomes a node (once), held while the graph lives.
    template <typename T>
    void Add(const std::shared_ptr<T>& record, SharedKind kind) {
        if (record == nullptr)
            return;
        std::size_t& slot = index_.Slot(record.get());
        if (slot == RecordIndex::kNone)
            Insert(slot, std::shared_ptr<void>(record), kind);
    }
    template <typename T>
    void Add(std::shared_ptr<T>&& record, SharedKind kind) {
        if (record == nullptr)
            return;
        std::size_t& slot = index_.Slot(record.get());
        if (slot == RecordIndex::kNone)
            Insert(slot, std::shared_ptr<void>(std::move(record)), kind);
    }
    // Instances that lived through the last full look found only through
    // the nodes (none of those added before the trace) are not looked into:
    // what they hold counts as held from outside, and they are kept.
    void LeaveFoundInstances(bool leave) noexcept { leaveFound_ = leave; }
    void Reserve(std::size_t count) {
        nodes_.reserve(count);
        work_.reserve(count);
    }
    // Owners of a record (added after this) that hold no value: not counted
    // as held from outside.
    void AddOwnersOutside(const void* record, long count) { notOwners_.emplace_back(record, count); }

    // Every node and everything reachable from one, with how often the
    // others hold each; then those held from outside and all they reach.
    void Trace() {
        tracing_ = true;
        counting_ = true;
        while (!work_.empty()) {
            const std::size_t at = work_.back();
            work_.pop_back();
            ForEachHeld(at, [this](const auto& record, SharedKind kind) {
                if (record == nullptr)
                    return;
                Add(record, kind);
                ++nodes_[index_.Find(record.get())].inner;
            });
        }
        counting_ = false;
        for (auto& [record, count] : notOwners_) {
            if (const std::size_t at = index_.Find(record); at != RecordIndex::kNone)
                nodes_[at].inner += count;
        }
        // A list record that copies share was counted once; where some of
        // those copies lie outside the nodes, all it holds is held from
        // outside.
        for (const auto& [list, found] : sharedLists_) {
            if (found >= list->Owners())
                continue;
            for (std::uint32_t i = 0; i < list->Size(); ++i) {
                if (const Object* element = list->WholeAt(i))
                    ForEachInValue(*element, reach_);
            }
        }
        for (const auto& [owners, met] : sharedKeyed_) {
            if (met.met >= owners->Owners())
                continue;
            auto reachPairs = [this](const auto& pairs) {
                for (const auto& [key, entry] : pairs) {
                    ForEachInValue(key, reach_);
                    ForEachInValue(entry, reach_);
                }
            };
            if (met.map != nullptr)
                reachPairs(met.map->pairs);
            else
                reachPairs(static_cast<const DictRecord*>(owners)->pairs);
        }
        for (std::size_t at = 0; at < nodes_.size(); ++at) {
            // One owner is the node itself.
            if (nodes_[at].hold.use_count() - 1 > nodes_[at].inner && !nodes_[at].reached) {
                nodes_[at].reached = true;
                work_.push_back(at);
            }
        }
        while (!work_.empty()) {
            const std::size_t at = work_.back();
            work_.pop_back();
            ForEachHeld(at, reach_);
        }
    }

    // Moves out what the nodes nobody outside reaches hold; it is let go
    // of when the graph is.
    void EmptyUnreached() {
        for (Node& node : nodes_) {
            if (node.reached)
                continue;
            switch (node.kind) {
                case SharedKind::Instance:
                    for (Object& field : static_cast<InstanceObject*>(node.hold.get())->Fields())
                        Keep(field);
                    break;
                case SharedKind::Class: {
                    auto* klass = static_cast<ClassObject*>(node.hold.get());
                    for (auto& [name, value] : klass->Statics())
                        Keep(value);
                    for (ClassMethod& method : klass->Methods())
                        upvalues_.push_back(std::move(method.upvalues));
                    break;
                }
                case SharedKind::BoundMethod: {
                    auto* bound = static_cast<BoundMethodObject*>(node.hold.get());
                    Keep(bound->Receiver());
                    upvalues_.push_back(std::move(bound->Upvalues()));
                    break;
                }
                case SharedKind::Closure:
                    upvalues_.push_back(std::move(static_cast<ClosureRecord*>(node.hold.get())->upvalues));
                    break;
                case SharedKind::Upvalue: {
                    auto* upvalue = static_cast<UpvalueObject*>(node.hold.get());
                    if (!upvalue->IsOpen())
                        Keep(upvalue->Closed());
                    break;
                }
                case SharedKind::Value: Keep(*static_cast<Object*>(node.hold.get())); break;
            }
        }
    }

    bool Reached(const void* record) const {
        const std::size_t at = index_.Find(record);
        return at == RecordIndex::kNone || nodes_[at].reached;
    }

  private:
    struct Node {
        std::shared_ptr<void> hold;
        SharedKind kind;
        long inner = 0;  // owners among the other nodes
        bool reached = false;
    };

    void Insert(std::size_t& slot, std::shared_ptr<void>&& record, SharedKind kind) {
        slot = nodes_.size();
        nodes_.push_back(Node{std::move(record), kind});
        if (tracing_ && leaveFound_ && kind == SharedKind::Instance &&
            static_cast<const InstanceObject*>(nodes_.back().hold.get())->old)
            nodes_.back().reached = true;
        else
            work_.push_back(slot);
    }

    void Keep(Object& value) {
        released_.emplace_back();
        Object::MoveAssign(released_.back(), value);
    }

    // Each shared record the node holds, once for each time it holds it.
    template <typename Visit>
    void ForEachHeld(std::size_t at, Visit&& visit) {
        void* record = nodes_[at].hold.get();
        switch (nodes_[at].kind) {
            case SharedKind::Instance: {
                auto* instance = static_cast<InstanceObject*>(record);
                visit(instance->Class(), SharedKind::Class);
                for (const Object& field : instance->Fields())
                    ForEachInValue(field, visit);
                break;
            }
            case SharedKind::Class: {
                auto* klass = static_cast<ClassObject*>(record);
                visit(klass->Base(), SharedKind::Class);
                for (const ClassField& field : std::as_const(*klass).Fields())
                    ForEachInValue(field.initialValue, visit);
                for (const ClassMethod& method : klass->Methods())
                    VisitUpvalues(method.upvalues, visit);
                for (const auto& [name, value] : klass->Statics())
                    ForEachInValue(value, visit);
                break;
            }
            case SharedKind::BoundMethod: {
                auto* bound = static_cast<BoundMethodObject*>(record);
                ForEachInValue(bound->Receiver(), visit);
                VisitUpvalues(bound->Upvalues(), visit);
                break;
            }
            case SharedKind::Closure: VisitUpvalues(static_cast<ClosureRecord*>(record)->upvalues, visit); break;
            case SharedKind::Upvalue: {
                auto* upvalue = static_cast<UpvalueObject*>(record);
                visit(upvalue->Next(), SharedKind::Upvalue);
                // An open one stands for a slot that is not its own.
                if (!upvalue->IsOpen())
                    ForEachInValue(upvalue->Closed(), visit);
                break;
            }
            case SharedKind::Value: ForEachInValue(*static_cast<const Object*>(record), visit); break;
        }
    }

    template <typename Visit>
    static void VisitUpvalues(const std::vector<std::shared_ptr<UpvalueObject>>& upvalues, Visit& visit) {
        for (const std::shared_ptr<UpvalueObject>& upvalue : upvalues)
            visit(upvalue, SharedKind::Upvalue);
    }

    // The shared records a value holds itself or through the lists, MAPs,
    // DICTs, structs and closures it holds (no reference is followed).
    template <typename Visit>
    void ForEachInValue(const Object& value, Visit& visit) {
        values_.push_back(&value);
        while (!values_.empty()) {
            const Object& held = *values_.back();
            values_.pop_back();
            const StorageManager manager = held.Manager();
            if (manager == &EmptyManager || ScriptDetail::IsPlainManager(manager))
                continue;
            if (std::shared_ptr<InstanceObject>* instance = PeekInstanceValue(held)) {
                visit(*instance, SharedKind::Instance);
                continue;
            }
            if (std::shared_ptr<BoundMethodObject>* bound = PeekBoundMethodValue(held)) {
                visit(*bound, SharedKind::BoundMethod);
                continue;
            }
            if (manager == &ClassValueManager) {
                visit(*std::launder(reinterpret_cast<const std::shared_ptr<ClassObject>*>(held.Storage())),
                      SharedKind::Class);
                continue;
            }
            if (std::shared_ptr<ClosureRecord>* closure = PeekClosureShare(held)) {
                // The values that hold one record are its owners.
                visit(*closure, SharedKind::Closure);
                continue;
            }
            // One call tells the kind; a second finds the record.
            const auto* tag = static_cast<const TypeTag*>(held.Act(StorageAction::TypeTag));
            void* record = tag == &kListTag || tag == &kDictTag || tag == &kMapTag || tag == &kStructTag ||
                                   tag == &kStatusRecordTag || tag == &kNamedObjectTableTag
                               ? held.Act(StorageAction::TypeQuery, nullptr, tag)
                               : nullptr;
            if (record == nullptr)
                continue;
            if (tag == &kListTag) {
                const auto* list = static_cast<const ListRecord*>(record);
                // Packed elements are plain scalars. A record copies share
                // is counted through once (its owners among the nodes
                // noted).
                if (!list->IsPacked() && !(counting_ && list->Shared() && sharedLists_[list]++ != 0)) {
                    for (std::uint32_t i = 0; i < list->Size(); ++i)
                        values_.push_back(list->WholeAt(i));
                }
            } else if (tag == &kDictTag) {
                const auto* dict = static_cast<const DictRecord*>(record);
                if (!(counting_ && dict->Shared() && sharedKeyed_[dict].met++ != 0)) {
                    for (const auto& [key, entry] : dict->pairs) {
                        values_.push_back(&key);
                        values_.push_back(&entry);
                    }
                }
            } else if (tag == &kMapTag) {
                const auto* map = static_cast<const MapRecord*>(record);
                if (!(counting_ && map->Shared() && sharedKeyed_[map].met++ != 0)) {
                    for (const auto& [key, entry] : map->pairs) {
                        values_.push_back(&key);
                        values_.push_back(&entry);
                    }
                }
                if (counting_ && map->Shared())
                    sharedKeyed_[map].map = map;
            } else if (tag == &kStructTag) {
                for (const Object& member : static_cast<StructRecord*>(record)->members)
                    values_.push_back(&member);
            } else if (tag == &kStatusRecordTag) {
                visit(static_cast<StatusRecord*>(record)->value, SharedKind::Value);
            } else {
                for (const auto& [name, entry] : static_cast<NamedObjectTable*>(record)->table)
                    values_.push_back(&entry);
            }
        }
    }

    // Marks a node reached, to be walked in turn.
    struct Reach {
        SharedGraph* graph;
        template <typename T>
        void operator()(const std::shared_ptr<T>& record, SharedKind) const {
            if (record == nullptr)
                return;
            Node& node = graph->nodes_[graph->index_.Find(record.get())];
            if (!node.reached) {
                node.reached = true;
                graph->work_.push_back(static_cast<std::size_t>(&node - graph->nodes_.data()));
            }
        }
    };

    std::vector<Node> nodes_;
    RecordIndex index_;
    Reach reach_{this};
    bool tracing_ = false;
    bool counting_ = false;
    // The list records copies share met while counting, and how often.
    std::unordered_map<const ListRecord*, std::uint32_t> sharedLists_;
    // The same for MAP and DICT records (a MAP's noted as one).
    struct KeyedMet {
        std::uint32_t met = 0;
        const MapRecord* map = nullptr;
    };
    std::unordered_map<const RecordOwners*, KeyedMet> sharedKeyed_;
    bool leaveFound_ = false;
    std::vector<std::pair<const void*, long>> notOwners_;
    std::vector<std::size_t> work_;
    std::vector<const Object*> values_;
    // What the unreached nodes held, let go of after them all are emptied.
    std::vector<Object> released_;
    std::vector<std::vector<std::shared_ptr<UpvalueObject>>> upvalues_;
};

}  // namespace

template <typename T>
void HeldValueCycles::Compact(std::vector<std::weak_ptr<T>>& list, std::size_t* old, std::size_t from) {
    from = std::min(from, list.size());
    std::size_t kept = from;
    std::size_t keptOld = old != nullptr ? std::min(from, *old) : 0;
    for (std::size_t i = from; i < list.size(); ++i) {
        if (list[i].expired())
            continue;
        if (i != kept)
            list[kept] = std::move(list[i]);
        ++kept;
        if (old != nullptr && i < *old)
            ++keptOld;
    }
    list.resize(kept);
    if (old != nullptr)
        *old = keptOld;
    if (kept * 2 >= list.capacity())
        list.reserve(list.capacity() < 16 ? 32 : list.capacity() * 2);
}

HeldValueCycles::~HeldValueCycles() {
    std::vector<std::shared_ptr<UpvalueObject>> none;
    ReleaseAll(none);
    // What others still hold is no longer followed.
    for (HeldInstanceLink* head : {&old_, &young_}) {
        for (HeldInstanceLink* link = head->next; link != head;) {
            HeldInstanceLink* next = link->next;
            link->prev = link->next = nullptr;
            link = next;
        }
    }
}

namespace {

// The closed captured variables of the list whose closed values are
// closures held by nothing but such variables, where each variable is held
// by nothing but the list and those closures (a recursive function declared
// in another, functions declared side by side that call one another): the
// group holds only itself, every owner of its parts counted. Only captured
// variables and closures are in a group; a variable or closure that
// anything else holds (a frame's list of captured variables, a value on
// the stack, a field, an element), and all it holds, stays.
std::vector<UpvalueObject*> GroupsHeldOnlyByThemselves(const std::vector<std::shared_ptr<UpvalueObject>>& upvalues) {
    struct Variable {
        UpvalueObject* upvalue;
        long owners;  // counted owners less the list's entries and the group's closures
        std::size_t closure;
        bool held;
    };
    struct Closure {
        const ClosureRecord* record;
        long owners;  // counted owners less the group's variables
        bool held;
    };
    std::vector<Variable> variables;
    std::vector<Closure> closures;
    for (const std::shared_ptr<UpvalueObject>& listed : upvalues) {
        if (listed.use_count() <= 1 || listed->IsOpen() || listed->GetLocation()->TypeEntry() != nullptr)
            continue;
        const Object* value = listed->GetLocation();
        const std::shared_ptr<ClosureRecord>* closure = PeekClosureShare(*value);
        if (closure == nullptr || *closure == nullptr)
            continue;
        variables.push_back(Variable{listed.get(), listed.use_count(), 0, false});
        closures.push_back(Closure{closure->get(), closure->use_count(), false});
    }
    if (variables.empty())
        return {};
    auto byVariable = [](const Variable& one, const Variable& other) {
        return std::less<const void*>()(one.upvalue, other.upvalue);
    };
    auto byClosure = [](const Closure& one, const Closure& other) {
        return std::less<const void*>()(one.record, other.record);
    };
    // Each variable once, less an owner for each of the list's entries.
    std::sort(variables.begin(), variables.end(), byVariable);
    std::size_t distinct = 0;
    for (std::size_t i = 0; i < variables.size(); ++i) {
        if (distinct != 0 && variables[distinct - 1].upvalue == variables[i].upvalue) {
            --variables[distinct - 1].owners;
            continue;
        }
        variables[distinct] = variables[i];
        --variables[distinct].owners;
        ++distinct;
    }
    variables.resize(distinct);
    // Each closure once, less an owner for each variable holding it.
    std::sort(closures.begin(), closures.end(), byClosure);
    closures.erase(std::unique(closures.begin(), closures.end(),
                               [](const Closure& one, const Closure& other) { return one.record == other.record; }),
                   closures.end());
    auto findVariable = [&variables](const UpvalueObject* upvalue) -> Variable* {
        auto at = std::lower_bound(variables.begin(), variables.end(), upvalue,
                                   [](const Variable& entry, const UpvalueObject* key) {
                                       return std::less<const void*>()(entry.upvalue, key);
                                   });
        return at != variables.end() && at->upvalue == upvalue ? &*at : nullptr;
    };
    auto findClosure = [&closures](const ClosureRecord* record) -> std::size_t {
        return static_cast<std::size_t>(std::lower_bound(closures.begin(), closures.end(), record,
                                                         [](const Closure& entry, const ClosureRecord* key) {
                                                             return std::less<const void*>()(entry.record, key);
                                                         }) -
                                        closures.begin());
    };
    for (Variable& variable : variables) {
        variable.closure = findClosure(PeekClosureShare(*variable.upvalue->GetLocation())->get());
        --closures[variable.closure].owners;
    }
    for (const Closure& closure : closures) {
        for (const std::shared_ptr<UpvalueObject>& captured : closure.record->upvalues) {
            if (Variable* variable = findVariable(captured.get()))
                --variable->owners;
        }
    }
    // What an owner from outside holds, and all it holds in turn, stays.
    std::vector<std::size_t> reached;  // closures whose variables are to be marked
    auto holdClosure = [&closures, &reached](std::size_t index) {
        if (!closures[index].held) {
            closures[index].held = true;
            reached.push_back(index);
        }
    };
    for (Variable& variable : variables) {
        variable.held = variable.owners > 0;
        if (variable.held)
            holdClosure(variable.closure);
    }
    for (std::size_t index = 0; index < closures.size(); ++index) {
        if (closures[index].owners > 0)
            holdClosure(index);
    }
    while (!reached.empty()) {
        const std::size_t index = reached.back();
        reached.pop_back();
        for (const std::shared_ptr<UpvalueObject>& captured : closures[index].record->upvalues) {
            Variable* variable = findVariable(captured.get());
            if (variable == nullptr || variable->held)
                continue;
            variable->held = true;
            holdClosure(variable->closure);
        }
    }
    std::vector<UpvalueObject*> unheld;
    for (const Variable& variable : variables) {
        if (!variable.held)
            unheld.push_back(variable.upvalue);
    }
    return unheld;
}

}  // namespace

void HeldValueCycles::LetGoOfUnheld(std::vector<std::shared_ptr<UpvalueObject>>& upvalues) noexcept {
    // The closures of a group emptied let go of what they captured, the
    // group's variables among them, which the list then holds alone.
    // (Where no memory is left for the look, the groups wait for the end of
    // the run.)
    try {
        for (UpvalueObject* unheld : GroupsHeldOnlyByThemselves(upvalues))
            *unheld->GetLocation() = Object();
    } catch (...) {
    }
    std::size_t kept = 0;
    for (std::shared_ptr<UpvalueObject>& listed : upvalues) {
        if (listed.use_count() == 1) {
            listed.reset();
            continue;
        }
        if (&upvalues[kept] != &listed)
            upvalues[kept] = std::move(listed);
        ++kept;
    }
    upvalues.resize(kept);
}

void HeldValueCycles::Release(std::vector<std::shared_ptr<UpvalueObject>>& upvalues) {
    // Between full looks the instances that lived through the last one are
    // not looked at: a run's release walks what was made since.
    const bool full = madeSinceFull_ >= oldCount_;
    Compact(classes_, nullptr, 0);
    LetGoOfUnheld(upvalues);
    const bool noInstances = young_.next == &young_ && (!full || old_.next == &old_);
    if (noInstances && classes_.empty() && upvalues.empty())
        return;
    // How often the list holds each captured variable: no owner the values
    // know of.
    struct Listed {
        const void* record;
        long count;
        bool reached;
    };
    std::vector<Listed> listed;
    {
        std::vector<const void*> records;
        records.reserve(upvalues.size());
        for (const std::shared_ptr<UpvalueObject>& upvalue : upvalues)
            records.push_back(upvalue.get());
        std::sort(records.begin(), records.end(), std::less<const void*>());
        for (const void* record : records) {
            if (!listed.empty() && listed.back().record == record)
                ++listed.back().count;
            else
                listed.push_back(Listed{record, 1, false});
        }
    }
    auto find = [&listed](const void* record) {
        return std::lower_bound(listed.begin(), listed.end(), record, [](const Listed& entry, const void* key) {
            return std::less<const void*>()(entry.record, key);
        });
    };
    {
        SharedGraph graph;
        graph.Reserve(classes_.size() + upvalues.size());
        graph.LeaveFoundInstances(!full);
        // An instance whose fields hold only plain scalars, texts or nothing
        // is in no group but through its class, which is looked at anyway.
        auto addFollowed = [&graph](HeldInstanceLink& head) {
            for (HeldInstanceLink* link = head.next; link != &head; link = link->next) {
                auto* instance = static_cast<InstanceObject*>(link);
                bool holds = false;
                for (const Object& field : instance->Fields()) {
                    const StorageManager manager = field.Manager();
                    if (manager != &EmptyManager && !ScriptDetail::IsPlainManager(manager) &&
                        manager != &StringManager && manager != &WstringManager) {
                        holds = true;
                        break;
                    }
                }
                if (holds)
                    graph.Add(instance->shared_from_this(), SharedKind::Instance);
            }
        };
        if (full)
            addFollowed(old_);
        addFollowed(young_);
        for (const std::weak_ptr<ClassObject>& klass : classes_)
            graph.Add(klass.lock(), SharedKind::Class);
        for (const Listed& entry : listed)
            graph.AddOwnersOutside(entry.record, entry.count);
        for (const std::shared_ptr<UpvalueObject>& upvalue : upvalues)
            graph.Add(upvalue, SharedKind::Upvalue);
        graph.Trace();
        for (Listed& entry : listed)
            entry.reached = graph.Reached(entry.record);
        graph.EmptyUnreached();
    }
    // Those something else still holds stay listed, once each.
    std::vector<std::shared_ptr<UpvalueObject>> kept;
    for (std::shared_ptr<UpvalueObject>& upvalue : upvalues) {
        auto it = find(upvalue.get());
        if (it != listed.end() && it->record == upvalue.get() && it->reached && upvalue.use_count() > it->count) {
            it->reached = false;
            kept.push_back(std::move(upvalue));
        }
    }
    upvalues = std::move(kept);
    Compact(classes_, nullptr, 0);
    if (full) {
        // Those made since join the old ones.
        if (young_.next != &young_) {
            old_.prev->next = young_.next;
            young_.next->prev = old_.prev;
            young_.prev->next = &old_;
            old_.prev = young_.prev;
            young_.prev = young_.next = &young_;
        }
        oldCount_ = 0;
        for (HeldInstanceLink* link = old_.next; link != &old_; link = link->next) {
            link->old = true;
            ++oldCount_;
        }
        madeSinceFull_ = 0;
        lookAt_ = std::max(oldCount_, kFirstLook);
    }
}

}  // namespace QvMeasSrv
