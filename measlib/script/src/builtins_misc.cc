// Built-in status, identity, type, conversion, timer and collection
// functions.
#include "measlib/script/builtins_misc.h"

#include "measlib/model/type_entries.h"
#include "measlib/model/type_entry_convert.h"
#include "measlib/script/collections.h"
#include "measlib/script/operator_tables.h"
#include "measlib/script/runtime_objects.h"
#include "measlib/script/scalar_storage.h"
#include "measlib/script/value_stack.h"
#include "builtins_internal.h"
#include "operator_failures.h"

namespace QvMeasSrv::Builtins {

using namespace ScriptDetail;

namespace {

Result NotAList(const SourceLocation& where) {
    return Fail(ErrorCode::InvalidParameter, "First argument is not a list.", where);
}
Result NotAMap(const SourceLocation& where) {
    return Fail(ErrorCode::InvalidParameter, "First argument is not a map or dict.", where);
}
Result NotACollection(const SourceLocation& where) {
    return Fail(ErrorCode::InvalidParameter, "First argument is not a list, map, or dict.", where);
}
Result NotATimer(const SourceLocation& where) {
    return Fail(ErrorCode::InvalidParameter, "First argument is not a timer.", where);
}

// The result object itself becomes the empty object without type entry.
void MakeEmpty(Object& result) noexcept {
    Object::ReplaceTypeEntry(result, nullptr);
    Object::DestroyValue(result);
}

// `readText`: a text is read as the text it is for every target (as the
// typed conversion of a text of known type reads it), not only for a text.
Result Convert(std::uint32_t count, Object* objects, TypeId target, bool readText = false) {
    if (!ArgumentsOk(count, objects, 1))
        return InvalidArguments();
    // A text's element type is that of its characters, and a number is
    // never read from those by a named conversion; a text converted to a
    // text is one text.
    const std::uint8_t own = Object::Deref(&objects[0])->GetTypeId();
    const bool texts =
        (own == static_cast<std::uint8_t>(TypeId::STRING) || own == static_cast<std::uint8_t>(TypeId::WSTRING)) &&
        (readText || target == TypeId::STRING || target == TypeId::WSTRING);
    std::uint8_t source = texts ? own : objects[0].GetElementTypeId();
    if (source > 15)
        source = 0;
    ConversionKernel kernel = GetConversionKernel(source, static_cast<std::uint8_t>(target));
    Result done = kernel != nullptr ? kernel(&objects[0], &objects[1], nullptr)
                                    : Result::FromCode(ErrorCode::ServiceNotSupported);
    if (!done.IsOk()) [[unlikely]]
        // The conversion and the type of the value it refused, named.
        return OperatorFailure(24 + static_cast<int>(target), &objects[0], nullptr, std::move(done));
    return done;
}

enum class Status { Ok, Fail, NotFound, InvalidArg };

Result StatusTest(std::uint32_t count, Object* objects, Status which) {
    if (!ArgumentsOk(count, objects, 1))
        return InvalidArguments();
    const StatusRecord* record = GetStatusRecord(objects[0]);
    bool answer;
    switch (which) {
        case Status::Ok: answer = record == nullptr || record->IsOk(); break;
        case Status::Fail: answer = record != nullptr && !record->IsOk(); break;
        case Status::NotFound:
            answer = record != nullptr && !record->IsOk() &&
                     static_cast<std::uint32_t>(record->GetCode()) == ErrorCode::NotFound;
            break;
        default:
            answer = record != nullptr && !record->IsOk() &&
                     static_cast<std::uint32_t>(record->GetCode()) == ErrorCode::InvalidParameter;
            break;
    }
    return Object::SetBool(Target(objects, count), answer, nullptr);
}

Result StoreDint(Object* objects, std::uint32_t count, std::int32_t value) {
    return Object::SetDint(Target(objects, count), value, nullptr);
}

enum class End { Back, Front };

Result PushTo(std::uint32_t count, Object* objects, End end) {
    if (!ArgumentsOk(count, objects, 2))
        return InvalidArguments();
    return Guard([&]() -> Result {
        ListRecord* list = objects[0].GetList();
        if (list == nullptr)
            return NotAList(QV_HERE);
        return end == End::Back ? list->PushBack(objects[1]) : list->PushFront(objects[1]);
    });
}

Result PopFrom(std::uint32_t count, Object* objects, End end) {
    if (!ArgumentsOk(count, objects, 1))
        return InvalidArguments();
    return Guard([&]() -> Result {
        ListRecord* list = objects[0].GetList();
        if (list == nullptr)
            return NotAList(QV_HERE);
        Object& result = objects[count - 1];
        if (list->Size() == 0) {
            MakeEmpty(result);
            return Result();
        }
        Object element;
        QV_TRY(list->Get(end == End::Back ? list->Size() - 1 : 0, element));
        QV_TRY(end == End::Back ? list->PopBack() : list->PopFront());
        Object::MoveAssign(result, element);
        return Result();
    });
}

enum class Part { Keys, Values };

Result CopyPart(std::uint32_t count, Object* objects, Part part) {
    if (!ArgumentsOk(count, objects, 1))
        return InvalidArguments();
    return Guard([&]() -> Result {
        ResultOr<ListRecord> list = ListRecord();
        if (const MapRecord* map = objects[0].PeekMap())
            list = part == Part::Keys ? map->Keys() : map->Values();
        else if (const DictRecord* dict = objects[0].PeekDict())
            list = part == Part::Keys ? dict->Keys(DictOrderReversed(objects[0]))
                                      : dict->Values(DictOrderReversed(objects[0]));
        else
            return NotAMap(QV_HERE);
        if (!list.IsOk())
            return std::move(list).TakeResult();
        Object value;
        Object::SetListMoved(value, *list);
        Object::MoveAssign(objects[count - 1], value);
        return Result();
    });
}

}  // namespace

// --- status values ----------------------------------------------------------------------------

QV_SCRIPT_NATIVE(StatusOk) {
    (void)context;
    return StatusTest(count, objects, Status::Ok);
}
QV_SCRIPT_NATIVE(StatusFail) {
    (void)context;
    return StatusTest(count, objects, Status::Fail);
}
QV_SCRIPT_NATIVE(StatusNotFound) {
    (void)context;
    return StatusTest(count, objects, Status::NotFound);
}
QV_SCRIPT_NATIVE(StatusInvalidArg) {
    (void)context;
    return StatusTest(count, objects, Status::InvalidArg);
}

QV_SCRIPT_NATIVE(Value) {
    (void)context;
    if (!ArgumentsOk(count, objects, 1))
        return InvalidArguments();
    return Guard([&]() -> Result {
        const StatusRecord* record = GetStatusRecord(objects[0]);
        Object& result = objects[count - 1];
        if (record != nullptr && record->IsOk())
            Object::Assign(result, record->GetValue());
        else
            MakeEmpty(result);
        return Result();
    });
}

QV_SCRIPT_NATIVE(StatusErrorCode) {
    (void)context;
    if (!ArgumentsOk(count, objects, 1))
        return InvalidArguments();
    const StatusRecord* record = GetStatusRecord(objects[0]);
    return StoreDint(objects, count, record != nullptr ? record->GetCode() : 0);
}

QV_SCRIPT_NATIVE(StatusErrorMessage) {
    (void)context;
    if (!ArgumentsOk(count, objects, 1))
        return InvalidArguments();
    return Guard([&]() -> Result {
        const StatusRecord* record = GetStatusRecord(objects[0]);
        const std::string message = record != nullptr ? record->GetMessage() : std::string();
        return Object::SetStringFromText(Target(objects, count), message.data(), message.size());
    });
}

// --- identity and types --------------------------------------------------------------------------

QV_SCRIPT_NATIVE(Ref) {
    (void)context;
    if (!ArgumentsOk(count, objects, 1))
        return InvalidArguments();
    Object reference = Object::MakeReference(objects[0]);
    Object::MoveAssign(objects[count - 1], reference);
    return Result();
}

QV_SCRIPT_NATIVE(Identity) {
    (void)context;
    if (count < 2)
        return Result();
    if (objects == nullptr)
        return InvalidArguments();
    return Guard([&]() -> Result { return Object::AssignValue(objects[1], objects[0]); });
}

QV_SCRIPT_NATIVE(TypeOf) {
    (void)context;
    if (!ArgumentsOk(count, objects, 1))
        return InvalidArguments();
    return Guard([&]() -> Result {
        Object& argument = objects[0];
        const char* name;
        if (IQvMeasTypeEntry* entry = *argument.GetTypeEntry(nullptr))
            name = DatatypeEntryName(entry->GetEntry());
        else if (argument.IsInterface())
            name = "<interface>";
        else if (argument.IsGuid())
            name = "<uuid>";
        else if (argument.IsCallable())
            name = "<callable>";
        else if (argument.IsRegex())
            name = "<regex>";
        else
            name = "<unknown>";
        const StringHolder holder = StringHolder::FromText(name);
        Object& target = Target(objects, count);
        Object::AssignStringCopy(target, holder);
        Object::ReplaceTypeEntry(target, nullptr);
        return Result();
    });
}

QV_SCRIPT_NATIVE(TypeIdOf) {
    (void)context;
    if (!ArgumentsOk(count, objects, 1))
        return InvalidArguments();
    return StoreDint(objects, count, objects[0].GetElementTypeId());
}

QV_SCRIPT_NATIVE(SizeOf) {
    (void)context;
    if (!ArgumentsOk(count, objects, 1))
        return InvalidArguments();
    return StoreDint(objects, count, static_cast<std::int32_t>(objects[0].GetByteSize()));
}

QV_SCRIPT_NATIVE(AlignOf) {
    (void)context;
    if (!ArgumentsOk(count, objects, 1))
        return InvalidArguments();
    return StoreDint(objects, count, static_cast<std::int32_t>(objects[0].GetElementSize()));
}

// --- conversions ------------------------------------------------------------------------------------

#define QV_SCRIPT_CONVERSION(name, target)              \
    QV_SCRIPT_NATIVE(name) {                            \
        (void)context;                                  \
        return Convert(count, objects, TypeId::target); \
    }

QV_SCRIPT_CONVERSION(ToBool, BOOL)
QV_SCRIPT_CONVERSION(ToSint, SINT)
QV_SCRIPT_CONVERSION(ToInt, INT)
QV_SCRIPT_CONVERSION(ToDint, DINT)
QV_SCRIPT_CONVERSION(ToLint, LINT)
QV_SCRIPT_CONVERSION(ToUsint, USINT)
QV_SCRIPT_CONVERSION(ToUint, UINT)
QV_SCRIPT_CONVERSION(ToUdint, UDINT)
QV_SCRIPT_CONVERSION(ToUlint, ULINT)
QV_SCRIPT_CONVERSION(ToReal, REAL)
QV_SCRIPT_CONVERSION(ToLreal, LREAL)
QV_SCRIPT_CONVERSION(ToComplex, COMPLEX)
QV_SCRIPT_CONVERSION(ToLcomplex, LCOMPLEX)
QV_SCRIPT_CONVERSION(ToString, STRING)
QV_SCRIPT_CONVERSION(ToWstring, WSTRING)

#undef QV_SCRIPT_CONVERSION

Result ConvertIntoTypedTarget(std::uint32_t count, Object* objects, std::uint8_t target) {
    if (target < 1 || target > 15)
        return InvalidArguments();
    return Convert(count, objects, static_cast<TypeId>(target), true);
}

// --- timers ---------------------------------------------------------------------------------------------

QV_SCRIPT_NATIVE(TimerCreate) {
    (void)context;
    if (count == 0 || objects == nullptr)
        return InvalidArguments();
    return Guard([&]() -> Result { return Object::SetTimer(*Object::Deref(&objects[0]), TimerRecord{}, nullptr); });
}

QV_SCRIPT_NATIVE(TimerStart) {
    (void)context;
    if (count < 2 || objects == nullptr)
        return InvalidArguments();
    return Guard([&]() -> Result {
        TimerRecord* timer = objects[0].GetTimer();
        if (timer == nullptr)
            return NotATimer(QV_HERE);
        if (!objects[1].IsInteger())
            return Fail(ErrorCode::InvalidParameter, "Second argument is not an integer.", QV_HERE);
        Object duration(*Object::Deref(&objects[1]));
        QV_TRY(Object::ConvertInPlace(duration, static_cast<std::uint8_t>(TypeId::UDINT)));
        timer->Start(FirstBytes<std::uint32_t>(duration));
        return Result();
    });
}

QV_SCRIPT_NATIVE(TimerIsElapsed) {
    (void)context;
    if (count < 2 || objects == nullptr)
        return InvalidArguments();
    const TimerRecord* timer = objects[0].GetTimer();
    if (timer == nullptr)
        return NotATimer(QV_HERE);
    return Object::SetBool(*Object::Deref(&objects[1]), timer->IsElapsed(), nullptr);
}

QV_SCRIPT_NATIVE(TimerGetTimeLeft) {
    (void)context;
    if (count < 2 || objects == nullptr)
        return InvalidArguments();
    const TimerRecord* timer = objects[0].GetTimer();
    if (timer == nullptr)
        return NotATimer(QV_HERE);
    return Object::SetUdint(*Object::Deref(&objects[1]), timer->Remaining(), nullptr);
}

// --- collections ----------------------------------------------------------------------------------------

QV_SCRIPT_NATIVE(Len) {
    (void)context;
    if (!ArgumentsOk(count, objects, 1))
        return InvalidArguments();
    const Object& argument = objects[0];
    std::uint32_t length;
    if (!CollectionLength(argument, length))
        return Fail(ErrorCode::InvalidParameter, "Argument is not a collection or string.", QV_HERE);
    Object value;
    (void)Object::SetDint(value, static_cast<std::int32_t>(length), nullptr);
    return Guard([&]() -> Result { return Object::AssignValue(objects[count - 1], value); });
}

QV_SCRIPT_NATIVE(Push) {
    (void)context;
    return PushTo(count, objects, End::Back);
}
QV_SCRIPT_NATIVE(PushFront) {
    (void)context;
    return PushTo(count, objects, End::Front);
}
QV_SCRIPT_NATIVE(Pop) {
    (void)context;
    return PopFrom(count, objects, End::Back);
}
QV_SCRIPT_NATIVE(PopFront) {
    (void)context;
    return PopFrom(count, objects, End::Front);
}

QV_SCRIPT_NATIVE(Remove) {
    (void)context;
    if (!ArgumentsOk(count, objects, 2))
        return InvalidArguments();
    bool removed;
    if (MapRecord* map = objects[0].GetMap())
        removed = map->Remove(objects[1]);
    else if (DictRecord* dict = objects[0].GetDict())
        removed = dict->Remove(objects[1]);
    else
        return NotAMap(QV_HERE);
    return Object::SetBool(objects[count - 1], removed, nullptr);
}

QV_SCRIPT_NATIVE(Contains) {
    (void)context;
    if (!ArgumentsOk(count, objects, 2))
        return InvalidArguments();
    bool found = false;
    if (const MapRecord* map = objects[0].PeekMap()) {
        found = map->Contains(objects[1]);
    } else if (const DictRecord* dict = objects[0].PeekDict()) {
        found = dict->Contains(objects[1]);
    } else if (const ListRecord* list = objects[0].PeekList()) {
        found = list->Contains(objects[1]);
    } else {
        return NotACollection(QV_HERE);
    }
    return Object::SetBool(objects[count - 1], found, nullptr);
}

QV_SCRIPT_NATIVE(Keys) {
    (void)context;
    return CopyPart(count, objects, Part::Keys);
}
QV_SCRIPT_NATIVE(Values) {
    (void)context;
    return CopyPart(count, objects, Part::Values);
}

QV_SCRIPT_NATIVE(Clear) {
    (void)context;
    if (!ArgumentsOk(count, objects, 1))
        return InvalidArguments();
    if (ListRecord* list = objects[0].GetList()) {
        list->Clear();
        return Result();
    }
    if (MapRecord* map = objects[0].GetMap())
        return map->Clear();
    if (DictRecord* dict = objects[0].GetDict())
        return dict->Clear();
    return NotACollection(QV_HERE);
}

}  // namespace QvMeasSrv::Builtins
