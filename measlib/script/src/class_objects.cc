// Classes, instances, bound methods, closures and captured variables.
#include "measlib/script/class_objects.h"

#include <cstdio>

#include "storage_internal.h"

namespace QvMeasSrv {

using namespace ScriptDetail;

ClassObject::ClassObject(std::string name, std::string baseName, std::vector<std::string> interfaces)
    : name_(std::move(name)), baseName_(std::move(baseName)), interfaces_(std::move(interfaces)) {
    statics_.max_load_factor(1.0f);
}

Result ClassObject::Link(ClassObject& klass, std::shared_ptr<ClassObject>& base) {
    if (klass.linked_)
        return Result();
    if (!klass.baseName_.empty()) {
        if (base == nullptr)
            return Fail(ErrorCode::NotFound, "ClassObject::Link: base class not resolved.", QV_HERE);
        klass.base_ = std::move(base);
        klass.linked_ = true;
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

Object* InstanceObject::FindField(const std::string& name) noexcept {
    auto it = fields_.find(name);
    return it == fields_.end() ? nullptr : &it->second;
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

BoundMethodObject::BoundMethodObject(Object&& receiver, std::shared_ptr<ByteCode> code, std::string className,
                                     std::string methodName,
                                     std::vector<std::shared_ptr<UpvalueObject>> upvalues) noexcept
    : receiver_(std::move(receiver)),
      code_(std::move(code)),
      className_(std::move(className)),
      methodName_(std::move(methodName)),
      upvalues_(std::move(upvalues)) {}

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
