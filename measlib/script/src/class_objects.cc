// Classes, instances, bound methods, closures and captured variables.
#include "measlib/script/class_objects.h"

#include <atomic>
#include <cstdio>
#include <cstring>

#include "storage_internal.h"

namespace QvMeasSrv {

using namespace ScriptDetail;

namespace {

std::uint64_t NextClassIdentity() noexcept {
    static std::atomic<std::uint64_t> next{1};
    return next.fetch_add(1, std::memory_order_relaxed);
}

}  // namespace

ClassObject::ClassObject(std::string name, std::string baseName, std::vector<std::string> interfaces)
    : name_(std::move(name)),
      baseName_(std::move(baseName)),
      interfaces_(std::move(interfaces)),
      identity_(NextClassIdentity()) {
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
      identity_(NextClassIdentity()) {}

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

InstanceObject::InstanceObject(std::shared_ptr<ClassObject> klass) : class_(std::move(klass)) {
    if (class_ != nullptr)
        fields_.resize(class_->FieldLayout().size());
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

}  // namespace QvMeasSrv
