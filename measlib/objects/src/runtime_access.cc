#include "measlib/objects/runtime_access.h"

#include <chrono>
#include <cstring>
#include <exception>

#include "measlib/objects/module.h"

namespace QvMeasSrv {

namespace {

constexpr uint64_t kAccessUnixEpochFileTime = 116444736000000000ull;
constexpr uint64_t kDcEpochFileTime = 125911584000000000ull;

Result AccessStatus(int32_t status, const char* message) {
    return Result::FromHResult(static_cast<uint32_t>(status), message, QV_HERE);
}

Result NullServer() { return Result::FromCodeText(0x70B, "Object server is null.", QV_HERE); }

template <class F>
Result Guard(F&& f) {
    try {
        return f();
    } catch (...) {
        return Result::FromCode(0x8000);
    }
}

Result ReadTable(IQvComObjectServer* server, uint32_t parameter, uint32_t size, void* table, const char* failure) {
    return Guard([&]() -> Result {
        if (server == nullptr)
            return NullServer();
        QvComPtr<IQvComObject> control;
        int32_t s = server->QueryObjectInterface(QvObjectId::kServerControl, kIidIQvComObject, control.ReceiveVoid());
        if (QvCom::Failed(s) || !control)
            return AccessStatus(QvCom::Failed(s) ? s : QvCom::kNoInterface, "Failed to query server control.");
        uint32_t n = size;
        void* data = table;
        s = control->GetObjPara(parameter, &n, &data, 0);
        if (QvCom::Failed(s))
            return AccessStatus(s, failure);
        return Result();
    });
}

int64_t HostFileTime100ns() {
    auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch())
                  .count();
    return static_cast<int64_t>(static_cast<uint64_t>(ns / 100) + kAccessUnixEpochFileTime);
}

int64_t FileTimeToDcWrapping(int64_t fileTime) {
    return static_cast<int64_t>((static_cast<uint64_t>(fileTime) - kDcEpochFileTime) * 100u);
}

}  // namespace

Result GetOrCreateJobPoolManager(IQvComObjectServer* server, bool* created, IQvJobPoolManager** manager) {
    return Guard([&]() -> Result {
        if (server == nullptr)
            return NullServer();
        if (manager == nullptr || created == nullptr)
            return Result::FromCode(0x70B);
        int32_t s = server->QueryObjectInterface(QvObjectId::kJobPoolManager, kIidIQvJobPoolManager,
                                                 reinterpret_cast<void**>(manager));
        if (QvCom::Succeeded(s)) {
            *created = false;
            return Result();
        }
        if (s != QvCom::kInvalidParameter)
            return AccessStatus(s, "Failed to query object interface for QvJobPoolManager.");
        QvComPtr<IQvComObject> object;
        s = server->CreateObject(kClsidJobPoolManager, kIidIQvComObject, object.ReceiveVoid());
        if (QvCom::Failed(s) || !object)
            return AccessStatus(QvCom::Failed(s) ? s : QvCom::kFail, "Failed create job pool manager.");
        s = object->SetObjectId(QvObjectId::kJobPoolManager);
        if (QvCom::Failed(s))
            return AccessStatus(s, "Failed to set job pool id.");
        s = object->SetObjectName("JobPoolManager");
        if (QvCom::Failed(s))
            return AccessStatus(s, "Failed to set job pool name.");
        s = object->SetParentObjectId(QvObjectId::kRouter);
        if (QvCom::Failed(s))
            return AccessStatus(s, "Failed to set job pool parent id.");
        s = object->SetObjectState(QvCom::kStatePreop, server, nullptr);
        if (QvCom::Failed(s))
            return AccessStatus(s, "Failed to set job pool state to preop.");
        s = object->QvQueryInterface(kIidIQvJobPoolManager, reinterpret_cast<void**>(manager));
        if (QvCom::Failed(s))
            return AccessStatus(s, "Failed to get job pool manager interface.");
        *created = true;
        return Result();
    });
}

Result GetTargetInformation(IQvComObjectServer* server, uint8_t* utf8, uint32_t* codePage, std::string* text,
                            TimeZoneInfo* timeZone) {
    return Guard([&]() -> Result {
        if (server == nullptr)
            return NullServer();
        if (utf8 != nullptr)
            *utf8 = 1;
        if (codePage != nullptr)
            *codePage = 65001;
        if (text != nullptr)
            text->clear();
        if (timeZone != nullptr)
            ProbeLocalTimeZone(*timeZone);
        return Result();
    });
}

Result ReadTimeFunctions(IQvComObjectServer* server, TimeFunctions* table) {
    return ReadTable(server, QvParameter::kTimeFunctions, 24, table, "Failed to read time functions parameter.");
}
Result ReadFileFunctions(IQvComObjectServer* server, FileFunctions* table) {
    return ReadTable(server, QvParameter::kFileFunctions, 264, table, "Failed to read file functions parameter.");
}
Result ReadVrlFunctions(IQvComObjectServer* server, VrlFunctions* table) {
    return ReadTable(server, QvParameter::kVrlFunctions, 96, table, "Failed to read vrl functions parameter.");
}
Result ReadTimeFunctions(TimeFunctions* table) { return ReadTimeFunctions(GetObjectServer(), table); }
Result ReadFileFunctions(FileFunctions* table) { return ReadFileFunctions(GetObjectServer(), table); }
Result ReadVrlFunctions(VrlFunctions* table) { return ReadVrlFunctions(GetObjectServer(), table); }

ResultOr<int64_t> GetCurrentSystemTime(IQvRTime*, const TimeFunctions* table) {
    try {
        if (UsesHostTime() && IsInRtContext()) {
            const int64_t us = std::chrono::duration_cast<std::chrono::microseconds>(
                                   std::chrono::system_clock::now().time_since_epoch())
                                   .count();
            const int64_t fileTime = static_cast<int64_t>(static_cast<uint64_t>(us) * 10 + kAccessUnixEpochFileTime);
            return FileTimeToDcWrapping(fileTime);
        }
        int64_t fileTime = INT64_MIN;
        if (table != nullptr && table->getSystemFileTime != nullptr) {
            const int32_t s = table->getSystemFileTime(&fileTime);
            if (QvCom::Failed(s))
                return AccessStatus(s, "Failed to get current system time.");
        } else {
            fileTime = HostFileTime100ns();
        }
        return FileTimeToDcWrapping(fileTime);
    } catch (...) {
        return Result::FromCode(0x8000);
    }
}

Result CreateFileAccess() {
    return Result::FromCodeText(0x701, "File access creation is not supported in this configuration.", QV_HERE);
}

Result GetRouterMemory(void** first, void** second) {
    return Guard([&]() -> Result {
        if (first == nullptr && second == nullptr)
            return Result();
        if (first != nullptr)
            *first = nullptr;
        if (second != nullptr)
            *second = nullptr;
        IQvComRouter* router = GetRouter();
        QvComPtr<IQvComRouterMemory> memory;
        if (router == nullptr ||
            QvCom::Failed(router->QvQueryInterface(kIidIQvComRouterMemory, memory.ReceiveVoid())) || !memory) {
            return Result::FromCodeText(0x71A, "Failed to query IQvComRouterMemory interface.", QV_HERE);
        }
        IQvMemoryManager* manager = nullptr;
        const int32_t s = memory->GetMemoryManager(&manager);
        if (QvCom::Failed(s))
            return AccessStatus(s, "Failed to get memory manager interface.");
        if (manager == nullptr)
            return Result::FromCodeText(0x71A, "Memory memory manager is null.", QV_HERE);
        if (first != nullptr)
            *first = manager->Operation4(1);
        return Result();
    });
}

Result WriteCommonParameter(IQvComObject* object, uint32_t parameterId, uint32_t size, const void* data) {
    return Guard([&]() -> Result {
        if (object == nullptr)
            return Result::FromCodeText(0x70B, "Object is null.", QV_HERE);
        int32_t s;
        if (parameterId == QvParameter::kParentObjectId) {
            if (size == 4 && data != nullptr) {
                uint32_t id;
                std::memcpy(&id, data, 4);
                s = object->SetParentObjectId(id);
            } else {
                s = QvCom::kSizeTooSmall;
            }
        } else if (parameterId == QvParameter::kObjectName) {
            char name[129] = {};
            if (size != 0 && data != nullptr) {
                const size_t n = ::strnlen(static_cast<const char*>(data), size < 128 ? size : 128);
                std::memcpy(name, data, n);
            }
            s = object->SetObjectName(name);
        } else {
            s = QvCom::kUnknownParameter;
        }
        return AccessStatus(s, "Failed to set common qvcom parameter.");
    });
}

Result ReadCommonParameter(IQvComObject* object, uint32_t parameterId, uint32_t* size, void* data) {
    return Guard([&]() -> Result {
        int32_t s = QvCom::kOk;
        if (parameterId < QvParameter::kObjectName || parameterId > QvParameter::kReferenceCount) {
            s = QvCom::kUnknownParameter;
        } else if (size == nullptr || data == nullptr) {
            s = QvCom::kInvalidParameter;
        } else if (parameterId == QvParameter::kClassId) {
            if (*size < 16) {
                s = QvCom::kSizeTooSmall;
            } else if (object == nullptr) {
                s = QvCom::kNoInterface;
            } else {
                QvComPtr<IQvPersist> persist;
                s = object->QvQueryInterface(kIidIQvPersist, persist.ReceiveVoid());
                if (QvCom::Succeeded(s) && persist) {
                    GUID id{};
                    s = persist->GetClassId(&id);
                    if (QvCom::Succeeded(s)) {
                        std::memcpy(data, &id, 16);
                        *size = 16;
                    }
                }
            }
        } else if (parameterId == QvParameter::kObjectName) {
            if (object == nullptr) {
                s = QvCom::kNoInterface;
            } else if (*size == 0) {
                s = QvCom::kSizeTooSmall;  // no room for the terminator
            } else {
                auto* text = static_cast<char*>(data);
                text[0] = '\0';
                s = object->GetObjectName(text, *size - 1);
                if (QvCom::Succeeded(s))
                    *size = static_cast<uint32_t>(::strnlen(text, *size - 1)) + 1;
            }
        } else if (*size < 4) {
            s = QvCom::kSizeTooSmall;
        } else if (object == nullptr) {
            s = QvCom::kNoInterface;
        } else {
            uint32_t value = 0;
            if (parameterId == QvParameter::kParentObjectId) {
                s = object->GetParentObjectId(&value);
            } else if (parameterId == QvParameter::kObjectState) {
                s = object->GetObjectState(&value);
            } else {
                void* unknown = nullptr;
                s = object->QvQueryInterface(kIidIQvUnknown, &unknown);
                if (QvCom::Succeeded(s) && unknown != nullptr) {
                    value = static_cast<IQvUnknown*>(unknown)->QvRelease();
                }
            }
            if (QvCom::Succeeded(s)) {
                std::memcpy(data, &value, 4);
                *size = 4;
            }
        }
        return AccessStatus(s, "Failed to get common qvcom parameter.");
    });
}

bool ParameterAsBool(const void* data, uint32_t size) {
    if (data == nullptr || size == 0)
        return false;
    if (size == 1)
        return (*static_cast<const uint8_t*>(data) & 1) != 0;
    if (size == 4) {
        uint32_t v;
        std::memcpy(&v, data, 4);
        return v != 0;
    }
    return false;
}

int32_t CopyStringOut(const std::string& text, char* buffer, uint32_t* length) {
    if (length == nullptr)
        return QvCom::kInvalidParameter;
    if (buffer == nullptr) {
        *length = static_cast<uint32_t>(text.size());
        return QvCom::kOk;
    }
    if (text.empty()) {
        *length = 0;
        return QvCom::kOk;
    }
    if (*length < text.size()) {
        *length = static_cast<uint32_t>(text.size());
        return QvCom::kSizeTooSmall;
    }
    std::memcpy(buffer, text.data(), text.size());
    *length = static_cast<uint32_t>(text.size());
    return QvCom::kOk;
}

void AssignTrimmedText(std::string* target, const char* text, uint32_t length) {
    if (target == nullptr)
        return;
    if (text == nullptr || length == 0 || text[0] == '\0') {
        target->clear();
        return;
    }
    uint32_t end = length;
    while (end > 0 && text[end - 1] == '\0')
        --end;
    target->assign(text, end);
}

int32_t GetDataWindow(void* data, uint32_t blockLength, uint32_t offset, uint32_t* size, void** out, uint32_t flags) {
    if (size == nullptr)
        return QvCom::kNullPointer;
    if (*size == 0) {
        if (out != nullptr || offset > blockLength)
            return QvCom::kInvalidParameter;
        *size = blockLength - offset;
        return QvCom::kOk;
    }
    if (out == nullptr || data == nullptr)
        return QvCom::kNullPointer;
    if (offset >= blockLength)
        return QvCom::kInvalidData;
    if (static_cast<uint64_t>(offset) + *size > blockLength) {
        if ((flags & 1) == 0)
            return QvCom::kSizeTooSmall;
        *size = blockLength - offset;
    }
    *out = static_cast<uint8_t*>(data) + offset;
    return QvCom::kOk;
}

}  // namespace QvMeasSrv
