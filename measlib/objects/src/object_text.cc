#include "measlib/objects/object_text.h"

#include "measlib/objects/format.h"

namespace QvMeasSrv {

namespace {

QvComPtr<IQvComObject> AsComObject(IQvUnknown* object) {
    QvComPtr<IQvComObject> com;
    if (object != nullptr && QvCom::Failed(object->QvQueryInterface(kIidIQvComObject, com.ReceiveVoid()))) {
        com.Reset();
    }
    return com;
}

}  // namespace

uint32_t GetObjectIdOf(IQvComObject* object) {
    uint32_t id = 0;
    if (object != nullptr)
        object->GetObjectId(&id);
    return id;
}

uint32_t GetObjectIdOf(IQvUnknown* object) { return GetObjectIdOf(AsComObject(object).Get()); }

uint32_t GetObjectStateOf(IQvComObject* object) {
    uint32_t state = 0;
    if (object != nullptr)
        object->GetObjectState(&state);
    return state;
}

uint32_t GetObjectStateOf(IQvUnknown* object) { return GetObjectStateOf(AsComObject(object).Get()); }

std::string GetObjectNameText(IQvComObject* object) {
    if (object == nullptr)
        return "Object(Id:?)";
    uint32_t id = 0;
    object->GetObjectId(&id);
    char name[128] = {};
    if (QvCom::Succeeded(object->GetObjectName(name, 127))) {
        name[127] = '\0';
        return FormatString("{{%s|(Id:0x%x)}}", name, id);
    }
    return FormatString("{{Object|(Id:0x%x)}}", id);
}

std::string GetObjectNameText(IQvUnknown* object) { return GetObjectNameText(AsComObject(object).Get()); }

}  // namespace QvMeasSrv
