// The run-time records behind classes, instances, bound methods, closures and
// captured variables. Classes, instances, bound methods and captured
// variables are shared; a closure record belongs to one object.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "measlib/foundation/result.h"
#include "measlib/script/object.h"

namespace QvMeasSrv {

struct ByteCode;
class UpvalueObject;

struct ClassField {
    std::string name;
    Object initialValue;  // a class-typed field holds that class's blueprint
    std::int32_t classSlot = -1;
};

struct ClassMethod {
    std::string name;
    std::shared_ptr<ByteCode> code;
    std::vector<std::shared_ptr<UpvalueObject>> upvalues;
    // The interpreter's decoded steps of `code` that its last call found
    // there: a hint, taken where the code holds the same still.
    mutable void* decodedSteps = nullptr;
};

// A class blueprint (made by the compiler) or a live class (a member-wise
// copy of a blueprint, linked to its base by the interpreter).
class ClassObject {
  public:
    ClassObject(std::string name, std::string baseName, std::vector<std::string> interfaces);
    // The member-wise copy: new vectors and table of copies; the same base
    // pointer, linked flag and shape; an identity of its own.
    ClassObject(const ClassObject& other);
    ClassObject& operator=(const ClassObject&) = delete;

    // A class with a base name needs the base (1804 "ClassObject::Link: base
    // class not resolved."); a root class takes none (1803 "ClassObject::Link:
    // base passed for root class."). Linking twice changes nothing.
    static Result Link(ClassObject& klass, std::shared_ptr<ClassObject>& base);
    // The first method of the name in the class, then along its bases.
    static const ClassMethod* FindMethod(const ClassObject& klass, const std::string& name) noexcept;
    // The class's own static field of the name, or null.
    static Object* FindStatic(ClassObject& klass, const std::string& name) noexcept;
    // "<class " + name + ">".
    static std::string ToText(const ClassObject& klass);

    // The fields an instance of the class holds, one slot each: the class's
    // own declarations and then its bases', the first declaration of a name
    // winning. Worked out at the first use after the class is linked.
    const std::vector<const ClassField*>& FieldLayout();
    // How many bases up from this class the field of a slot is declared
    // (0: by the class itself).
    std::uint8_t FieldLevel(std::size_t slot) const noexcept {
        return slot < layoutLevels_.size() ? layoutLevels_[slot] : 0;
    }
    // The slot of the field of that name in the layout, or -1.
    std::int32_t FieldSlot(const std::string& name);
    // How a new instance takes the default of a slot of the layout (worked
    // out with it): its bytes as they are (a plain scalar or nothing, no
    // type entry), its bytes and type entry, or neither.
    enum class DefaultCopy : std::uint8_t { Bytes, BytesAndEntry, Other };
    DefaultCopy FieldDefaultCopy(std::size_t slot) const noexcept {
        return slot < layoutCopies_.size() ? layoutCopies_[slot] : DefaultCopy::Other;
    }
    // Whether every default of the layout is copied as its bytes alone.
    bool DefaultsAreBytes() const noexcept { return layoutBytes_; }
    // Whether every default of the layout is copied as its bytes, with or
    // without its type entry.
    bool DefaultsArePlain() const noexcept { return layoutPlain_; }
    // Worked out with the layout, where every default is copied as its
    // bytes (DefaultsArePlain): the defaults of the layout, one value per
    // slot in its order, which a new instance takes as one block of bytes,
    // counting a reference to the type entry of each slot DefaultEntrySlots
    // lists. Null otherwise, and for a layout without fields.
    const Object* DefaultImage() const noexcept { return layoutPlain_ ? defaultImage_.get() : nullptr; }
    const std::vector<std::uint32_t>& DefaultEntrySlots() const noexcept { return defaultEntrySlots_; }
    // A number no other class of the process has, for caches that remember
    // what they found in a class.
    std::uint64_t Identity() const noexcept { return identity_; }
    // A number the live classes made from one blueprint and linked to bases
    // of one shape share, and no other class has: classes of one shape have
    // the same field layout and the same method names (a class is made over
    // again each time its declaration runs). For caches that remember slots
    // of the layout and nothing that points into a class.
    std::uint64_t Shape() const noexcept { return shape_; }

    std::string& Name() noexcept { return name_; }
    const std::string& Name() const noexcept { return name_; }
    std::string& BaseName() noexcept { return baseName_; }
    std::vector<std::string>& Interfaces() noexcept { return interfaces_; }
    // The declared fields (the compiler fills them; a change clears the
    // layout).
    std::vector<ClassField>& Fields() noexcept {
        layoutReady_ = false;
        return fields_;
    }
    const std::vector<ClassField>& Fields() const noexcept { return fields_; }
    std::vector<ClassMethod>& Methods() noexcept { return methods_; }
    std::unordered_map<std::string, Object>& Statics() noexcept { return statics_; }
    std::shared_ptr<ClassObject>& Base() noexcept { return base_; }
    bool IsLinked() const noexcept { return linked_; }
    // Whether the class instruction finds the base as the value on top of
    // the stack (the variable the base name stands for where the class is
    // declared) rather than by name.
    bool BaseOnTop() const noexcept { return baseOnTop_; }
    void SetBaseOnTop(bool onTop) noexcept { baseOnTop_ = onTop; }

  private:
    std::string name_;
    std::string baseName_;
    std::vector<std::string> interfaces_;
    std::vector<ClassField> fields_;
    std::vector<ClassMethod> methods_;
    std::unordered_map<std::string, Object> statics_;
    std::shared_ptr<ClassObject> base_;
    bool linked_ = false;
    bool baseOnTop_ = false;
    bool layoutReady_ = false;
    std::vector<const ClassField*> layout_;
    std::vector<std::uint8_t> layoutLevels_;
    std::vector<DefaultCopy> layoutCopies_;
    bool layoutBytes_ = false;
    bool layoutPlain_ = false;
    std::unique_ptr<Object[]> defaultImage_;
    std::vector<std::uint32_t> defaultEntrySlots_;
    std::uint64_t identity_;
    std::uint64_t shape_;
    // The shapes of the blueprint's linked copies by the shape of their
    // base, shared by the blueprint and its copies.
    struct ShapesOverBases;
    std::shared_ptr<ShapesOverBases> shapes_;
};

// The fields of an instance: a fixed number of values, kept in the
// instance's own allocation (see InstanceObject::Make).
class InstanceFields {
  public:
    Object* begin() noexcept { return data_; }
    Object* end() noexcept { return end_; }
    const Object* begin() const noexcept { return data_; }
    const Object* end() const noexcept { return end_; }
    Object* data() noexcept { return data_; }
    const Object* data() const noexcept { return data_; }
    std::size_t size() const noexcept { return static_cast<std::size_t>(end_ - data_); }
    bool empty() const noexcept { return end_ == data_; }
    Object& operator[](std::size_t at) noexcept { return data_[at]; }
    const Object& operator[](std::size_t at) const noexcept { return data_[at]; }

  private:
    friend class InstanceObject;
    Object* data_ = nullptr;
    Object* end_ = nullptr;
};

// The links of the instances an interpreter follows (HeldValueCycles): an
// instance unlinks itself when it goes.
struct HeldInstanceLink {
    HeldInstanceLink* prev = nullptr;
    HeldInstanceLink* next = nullptr;
    bool old = false;  // lived through a full look
};

// An instance holds one value per field of its class's layout, in the
// layout's order (empty until set).
class InstanceObject : public HeldInstanceLink, public std::enable_shared_from_this<InstanceObject> {
  public:
    // With one empty field per slot of the class's layout.
    explicit InstanceObject(std::shared_ptr<ClassObject> klass);
    InstanceObject(const InstanceObject&) = delete;
    InstanceObject& operator=(const InstanceObject&) = delete;
    ~InstanceObject();

    // A new instance with `count` empty fields, held in the same allocation
    // as the instance and its owners' count.
    static std::shared_ptr<InstanceObject> Make(std::shared_ptr<ClassObject> klass, std::size_t count);
    // The same, the instance taking the class over from `klass` (left null)
    // once its block is allocated; `klass` is left as it is when the
    // allocation fails. With an image (`count` values that own nothing but
    // their type entries), the fields are made as copies of its bytes (the
    // caller counts the references to the entries).
    static std::shared_ptr<InstanceObject> MakeTaking(std::shared_ptr<ClassObject>& klass, std::size_t count,
                                                      const Object* image = nullptr);

    Object* FindField(const std::string& name);
    // "<" + class name ("?" without class) + " instance @0x..." + ">".
    static std::string ToText(const InstanceObject* instance);

    std::shared_ptr<ClassObject>& Class() noexcept { return class_; }
    InstanceFields& Fields() noexcept { return fields_; }
    // The identity of the class (ClassObject::Identity), kept with the
    // fields for caches that tell an instance's class with one load; 0
    // without class. An instance keeps its class for its whole life.
    std::uint64_t ClassIdentity() const noexcept { return classIdentity_; }

  protected:
    // Over fields the caller keeps (`fields`, `count` of them).
    InstanceObject(std::shared_ptr<ClassObject> klass, Object* fields, std::size_t count) noexcept;

  private:
    std::shared_ptr<ClassObject> class_;
    InstanceFields fields_;
    std::uint64_t classIdentity_ = 0;
    bool ownsFields_ = false;
};

// A method bound to its receiver. The record holds what a call of it
// needs: the receiver, the method's byte code and captured variables.
class BoundMethodObject {
  public:
    BoundMethodObject(Object&& receiver, std::shared_ptr<ByteCode> code,
                      std::vector<std::shared_ptr<UpvalueObject>> upvalues) noexcept;

    Object& Receiver() noexcept { return receiver_; }
    std::shared_ptr<ByteCode>& Code() noexcept { return code_; }
    std::vector<std::shared_ptr<UpvalueObject>>& Upvalues() noexcept { return upvalues_; }
    // The same record bound again, to another receiver (a copy, or the
    // value itself when `take` is set; `receiver` is then left empty) and
    // method, for a record nothing else holds any more. What it holds
    // already (the same receiver, code or captured variables) is kept,
    // counting no references.
    void Rebind(Object& receiver, bool take, const std::shared_ptr<ByteCode>& code,
                const std::vector<std::shared_ptr<UpvalueObject>>& upvalues);

  private:
    Object receiver_;
    std::shared_ptr<ByteCode> code_;
    std::vector<std::shared_ptr<UpvalueObject>> upvalues_;
};

struct ClosureRecord {
    ClosureRecord(const std::shared_ptr<ByteCode>& function, std::vector<std::shared_ptr<UpvalueObject>> upvalues)
        : function(function), upvalues(std::move(upvalues)) {}

    std::shared_ptr<ByteCode> function;
    std::vector<std::shared_ptr<UpvalueObject>> upvalues;
};

// A captured variable: open while it stands for a value-stack slot, closed
// once the value has been moved into the cell.
class UpvalueObject {
  public:
    explicit UpvalueObject(Object* location) noexcept : location_(location) {}

    Object* GetLocation() const noexcept { return location_; }
    bool IsOpen() const noexcept { return location_ != &closed_; }
    void Close() noexcept;

    std::shared_ptr<UpvalueObject>& Next() noexcept { return next_; }
    Object& Closed() noexcept { return closed_; }
    // The length a text the variable holds is cut to when it is assigned
    // through the capture (-1: none).
    std::int32_t TextLimit() const noexcept { return textLimit_; }
    void SetTextLimit(std::int32_t limit) noexcept { textLimit_ = limit; }

  private:
    std::shared_ptr<UpvalueObject> next_;
    Object* location_;
    std::int32_t textLimit_ = -1;
    Object closed_;
};

// The values of an interpreter that may hold one another: the instances
// and classes it made (followed while they live) and, at the end of a run,
// the release of every group of them that nothing outside the group holds.
class HeldValueCycles {
  public:
    HeldValueCycles() noexcept {
        young_.prev = young_.next = &young_;
        old_.prev = old_.next = &old_;
    }
    HeldValueCycles(const HeldValueCycles&) = delete;
    HeldValueCycles& operator=(const HeldValueCycles&) = delete;
    // The last look takes in every instance still followed.
    ~HeldValueCycles();

    // Follows the instance until it goes (it unlinks itself then).
    void Note(InstanceObject& instance) noexcept {
        HeldInstanceLink& link = instance;
        link.prev = young_.prev;
        link.next = &young_;
        young_.prev->next = &link;
        young_.prev = &link;
        ++madeSinceFull_;
    }
    void Note(const std::shared_ptr<InstanceObject>& instance) noexcept { Note(*instance); }
    void Note(const std::shared_ptr<ClassObject>& klass) { Note(classes_, klass, nullptr); }
    // Empties the instances, classes, bound methods and captured variables
    // (those noted, those listed and everything they hold) that only one
    // another hold, so that they are let go of. Of the captured variables
    // listed, those something else holds stay listed, once each. The
    // instances that lived through the last full look are looked at again
    // (with all they hold) only once as many have been made since; until
    // then what they hold counts as held from outside.
    void Release(std::vector<std::shared_ptr<UpvalueObject>>& upvalues);
    // Lets go of the closed captured variables of the list that hold nothing
    // anyone reaches: those only the list holds, and groups of variables
    // whose values are closures that only the group holds, each variable
    // held only by the list and the group's closures (a recursive function,
    // functions that call one another, declared in a function that has
    // returned), their values emptied first. What they hold goes with them,
    // as any value goes; the others stay listed, in their order.
    static void LetGoOfUnheld(std::vector<std::shared_ptr<UpvalueObject>>& upvalues) noexcept;
    // The same as a full look: the instances that lived through the last
    // one are looked at too (the last look of an interpreter that goes).
    void ReleaseAll(std::vector<std::shared_ptr<UpvalueObject>>& upvalues) {
        madeSinceFull_ = oldCount_;
        Release(upvalues);
    }
    // Whether a full look is due while the run goes on: as many instances
    // made since the last full look as lived through it, and at least
    // kFirstLook, so that a look costs a constant share of each instance
    // made.
    bool LookDue() const noexcept { return madeSinceFull_ >= lookAt_; }
    // A look that was due and could not be made then is made after
    // kLookDelay more instances.
    void PutOffLook() noexcept { lookAt_ = madeSinceFull_ + kLookDelay; }

  private:
    // A full list first drops those that are gone, and grows only when more
    // than half of it still lives.
    template <typename T>
    static void Note(std::vector<std::weak_ptr<T>>& list, const std::shared_ptr<T>& value, std::size_t* old) {
        if (list.size() == list.capacity())
            Compact(list, old, 0);
        list.emplace_back(value);
    }
    // Drops those that are gone from entry `from` on, keeping the order;
    // `old` (when given) counts the first entries again.
    template <typename T>
    static void Compact(std::vector<std::weak_ptr<T>>& list, std::size_t* old, std::size_t from);

    // The instances that lived through the last full look, and those made
    // since (rings through these heads).
    HeldInstanceLink old_;
    HeldInstanceLink young_;
    static constexpr std::size_t kFirstLook = 16384;
    static constexpr std::size_t kLookDelay = 1024;
    std::size_t oldCount_ = 0;  // the old ones at the last full look
    std::size_t madeSinceFull_ = 0;
    std::size_t lookAt_ = kFirstLook;  // see LookDue
    std::vector<std::weak_ptr<ClassObject>> classes_;
};

}  // namespace QvMeasSrv
