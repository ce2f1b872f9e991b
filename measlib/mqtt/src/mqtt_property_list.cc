// MQTT 5 property lists built and read by the users of the client facade.
#include <cstdlib>
#include <cstring>

#include "measlib/mqtt/mqtt_codec.h"
#include "measlib/mqtt/mqtt_ext_client.h"

namespace QvIot {

namespace {

// The value type of a property. It decides whether a node's value field holds a number or the
// address of an owned heap block.
enum class Kind { kBinary, kByte, kInt16, kInt32, kVarInt, kString, kPair };

// Each identifier belongs to one kind at most, and the add and read functions check it here first.
// Asking for 38 as a string therefore fails instead of treating a pair as a string.
bool Allowed(Kind kind, int id) noexcept {
    switch (kind) {
        case Kind::kBinary: return id == 9 || id == 22;
        case Kind::kByte:
            return id == 1 || id == 23 || id == 25 || id == 36 || id == 37 || id == 40 || id == 41 || id == 42;
        case Kind::kInt16: return id == 19 || id == 33 || id == 34 || id == 35;
        case Kind::kInt32: return id == 2 || id == 17 || id == 24 || id == 39;
        case Kind::kVarInt: return id == 11;
        case Kind::kString: return id == 3 || id == 8 || id == 18 || id == 21 || id == 26 || id == 28 || id == 31;
        case Kind::kPair: return id == 38;
    }
    return false;
}

// The block is one byte longer than the data for the closing NUL, so even an empty copy is a real
// block and null means out of memory. With length 0 the source is not touched. The block must be
// released with free.
char* CopyBytes(const void* data, std::size_t length) noexcept {
    char* copy = static_cast<char*>(std::malloc(length + 1));
    if (copy == nullptr)
        return nullptr;
    if (length != 0)
        std::memcpy(copy, data, length);
    copy[length] = '\0';
    return copy;
}

// Walking the links rather than the nodes lets one store serve both the empty list and the tail.
// Insertion order is kept, and the node's own next must already be null.
void Append(MqttProperty** list, MqttProperty* node) noexcept {
    MqttProperty** at = list;
    while (*at != nullptr)
        at = &(*at)->next;
    *at = node;
}

MqttProperty* NewNode(int id) noexcept {
    // Zeroed memory matters: a null next ends the list, and a null name can be passed to free.
    MqttProperty* n = static_cast<MqttProperty*>(std::calloc(1, sizeof(MqttProperty)));
    if (n != nullptr)
        n->identifier = id;
    return n;
}

int AddNumber(MqttProperty** list, Kind kind, int id, std::uint64_t value) noexcept {
    if (list == nullptr || !Allowed(kind, id))
        return kPropertyInvalidArgument;
    // A uint32 can exceed what the four bytes of a variable byte integer can carry, so this kind
    // needs a bound beyond its argument type.
    if (kind == Kind::kVarInt && value > kMqttMaxRemainingLength)
        return kPropertyInvalidArgument;
    MqttProperty* n = NewNode(id);
    if (n == nullptr)
        return kPropertyOutOfMemory;
    n->value = value;
    Append(list, n);
    return 0;
}

// With skipFirst a caller hands back the node it got last and continues behind it. For two nodes
// with identifier 38, the first call finds one, the second call the other, and the third returns
// null.
const MqttProperty* Find(const MqttProperty* start, int id, bool skipFirst) noexcept {
    const MqttProperty* n = start;
    if (n != nullptr && skipFirst)
        n = n->next;
    for (; n != nullptr; n = n->next)
        if (n->identifier == id)
            return n;
    return nullptr;
}

// Tells whether value is an address to free or to copy deeply. A new kind that stores a pointer
// has to be added here, or its block would leak and list copies would share it.
bool IsText(const MqttProperty& n) noexcept {
    return Allowed(Kind::kBinary, n.identifier) || Allowed(Kind::kString, n.identifier) ||
           Allowed(Kind::kPair, n.identifier);
}

// Texts and data are owned copies (also empty ones); numbers own nothing.
void FreeNode(MqttProperty* n) noexcept {
    std::free(n->name);
    if (IsText(*n))
        std::free(reinterpret_cast<void*>(static_cast<std::uintptr_t>(n->value)));
    std::free(n);
}

}  // namespace

int property_add_binary(MqttProperty** list, int identifier, const void* data, std::uint16_t length) {
    // Empty binary data is refused, whereas property_add_string accepts an empty text.
    if (list == nullptr || data == nullptr || length == 0 || !Allowed(Kind::kBinary, identifier))
        return kPropertyInvalidArgument;
    MqttProperty* n = NewNode(identifier);
    // No copy is tried without a node, so the one test below covers both failures, and free
    // accepts whichever pointer is null.
    char* copy = n != nullptr ? CopyBytes(data, length) : nullptr;
    if (copy == nullptr) {
        std::free(n);
        return kPropertyOutOfMemory;
    }
    n->value = reinterpret_cast<std::uintptr_t>(copy);
    n->length = length;
    Append(list, n);
    return 0;
}

int property_add_byte(MqttProperty** list, int identifier, std::uint8_t value) {
    return AddNumber(list, Kind::kByte, identifier, value);
}
int property_add_int16(MqttProperty** list, int identifier, std::uint16_t value) {
    return AddNumber(list, Kind::kInt16, identifier, value);
}
int property_add_int32(MqttProperty** list, int identifier, std::uint32_t value) {
    return AddNumber(list, Kind::kInt32, identifier, value);
}
int property_add_varint(MqttProperty** list, int identifier, std::uint32_t value) {
    return AddNumber(list, Kind::kVarInt, identifier, value);
}

int property_add_string(MqttProperty** list, int identifier, const char* text) {
    if (list == nullptr || text == nullptr || !Allowed(Kind::kString, identifier))
        return kPropertyInvalidArgument;
    const std::size_t length = std::strlen(text);
    // The bound is checked before anything is allocated, so a refused text leaves the list as it
    // was.
    if (length > kMqttMaxText)
        return kPropertyInvalidArgument;
    MqttProperty* n = NewNode(identifier);
    char* copy = n != nullptr ? CopyBytes(text, length) : nullptr;
    if (copy == nullptr) {
        std::free(n);
        return kPropertyOutOfMemory;
    }
    n->value = reinterpret_cast<std::uintptr_t>(copy);
    n->length = length;
    Append(list, n);
    return 0;
}

int property_add_string_pair(MqttProperty** list, int identifier, const char* name, const char* value) {
    if (list == nullptr || name == nullptr || value == nullptr || !Allowed(Kind::kPair, identifier))
        return kPropertyInvalidArgument;
    const std::size_t nameLength = std::strlen(name);
    const std::size_t valueLength = std::strlen(value);
    if (nameLength > kMqttMaxText || valueLength > kMqttMaxText)
        return kPropertyInvalidArgument;
    MqttProperty* n = NewNode(identifier);
    char* nameCopy = n != nullptr ? CopyBytes(name, nameLength) : nullptr;
    // Each allocation depends on the one before it, so a null valueCopy stands for a failure of
    // any of the three.
    char* valueCopy = nameCopy != nullptr ? CopyBytes(value, valueLength) : nullptr;
    if (valueCopy == nullptr) {
        std::free(nameCopy);
        std::free(n);
        return kPropertyOutOfMemory;
    }
    n->name = nameCopy;
    n->value = reinterpret_cast<std::uintptr_t>(valueCopy);
    // Only the value's length is recorded; the name's length is found again with strlen when the
    // pair is read or copied.
    n->length = valueLength;
    Append(list, n);
    return 0;
}

// The caller owns the copy placed in data, while the returned node still belongs to the list. Null
// means a wrong identifier, no match or no memory; only in the last case has *data been written,
// with null.
const MqttProperty* property_read_binary(const MqttProperty* start, int identifier, void** data, std::uint16_t* length,
                                         bool skipFirst) {
    if (!Allowed(Kind::kBinary, identifier))
        return nullptr;
    const MqttProperty* n = Find(start, identifier, skipFirst);
    if (n == nullptr)
        return nullptr;
    if (data != nullptr) {
        *data = CopyBytes(reinterpret_cast<const void*>(static_cast<std::uintptr_t>(n->value)),
                          static_cast<std::size_t>(n->length));
        if (*data == nullptr)
            return nullptr;
    }
    if (length != nullptr)
        *length = static_cast<std::uint16_t>(n->length);
    return n;
}

// On no match *value keeps what the caller put there, so a default can be set beforehand. The
// narrowing cast loses nothing for nodes made by the add function of the same kind.
template <class T>
const MqttProperty* ReadNumber(const MqttProperty* start, Kind kind, int identifier, T* value, bool skipFirst) {
    if (!Allowed(kind, identifier))
        return nullptr;
    const MqttProperty* n = Find(start, identifier, skipFirst);
    if (n != nullptr && value != nullptr)
        *value = static_cast<T>(n->value);
    return n;
}

const MqttProperty* property_read_byte(const MqttProperty* start, int identifier, std::uint8_t* value, bool skipFirst) {
    return ReadNumber(start, Kind::kByte, identifier, value, skipFirst);
}
const MqttProperty* property_read_int16(const MqttProperty* start, int identifier, std::uint16_t* value,
                                        bool skipFirst) {
    return ReadNumber(start, Kind::kInt16, identifier, value, skipFirst);
}
const MqttProperty* property_read_int32(const MqttProperty* start, int identifier, std::uint32_t* value,
                                        bool skipFirst) {
    return ReadNumber(start, Kind::kInt32, identifier, value, skipFirst);
}
const MqttProperty* property_read_varint(const MqttProperty* start, int identifier, std::uint32_t* value,
                                         bool skipFirst) {
    return ReadNumber(start, Kind::kVarInt, identifier, value, skipFirst);
}

const MqttProperty* property_read_string(const MqttProperty* start, int identifier, char** text, bool skipFirst) {
    if (!Allowed(Kind::kString, identifier))
        return nullptr;
    const MqttProperty* n = Find(start, identifier, skipFirst);
    if (n != nullptr && text != nullptr) {
        // strnlen stops at the recorded length or at the first NUL, whichever comes first, and a
        // node without a stored text reads as an empty string.
        const char* stored = reinterpret_cast<const char*>(static_cast<std::uintptr_t>(n->value));
        *text = CopyBytes(stored, stored != nullptr ? strnlen(stored, static_cast<std::size_t>(n->length)) : 0);
        if (*text == nullptr)
            return nullptr;
    }
    return n;
}

const MqttProperty* property_read_string_pair(const MqttProperty* start, int identifier, char** name, char** value,
                                              bool skipFirst) {
    if (!Allowed(Kind::kPair, identifier))
        return nullptr;
    const MqttProperty* n = Find(start, identifier, skipFirst);
    if (n == nullptr)
        return nullptr;
    // With both outputs null the call only locates the node and allocates nothing.
    if (name != nullptr || value != nullptr) {
        const char* storedName = n->name != nullptr ? n->name : "";
        const char* storedValue = reinterpret_cast<const char*>(static_cast<std::uintptr_t>(n->value));
        char* nameCopy = name != nullptr ? CopyBytes(storedName, std::strlen(storedName)) : nullptr;
        char* valueCopy = value != nullptr ? CopyBytes(storedValue != nullptr ? storedValue : "",
                                                       storedValue != nullptr ? strnlen(storedValue, n->length) : 0)
                                           : nullptr;
        // Both copies are made before either output is set, so the caller gets all the texts it
        // asked for or nulls, never one half that it would have to free after a null result.
        if ((name != nullptr && nameCopy == nullptr) || (value != nullptr && valueCopy == nullptr)) {
            std::free(nameCopy);
            std::free(valueCopy);
            if (name != nullptr)
                *name = nullptr;
            if (value != nullptr)
                *value = nullptr;
            return nullptr;
        }
        if (name != nullptr)
            *name = nameCopy;
        if (value != nullptr)
            *value = valueCopy;
    }
    return n;
}

const MqttProperty* property_next(const MqttProperty* node) { return node != nullptr ? node->next : nullptr; }

// Copies are appended behind whatever destination already holds. When memory runs out the whole
// destination list is freed, earlier nodes included. An empty source counts as an invalid
// argument, and source must not be part of the destination list, since the walk would then chase
// its own additions.
int property_copy_all(MqttProperty** destination, const MqttProperty* source) {
    if (destination == nullptr || source == nullptr)
        return kPropertyInvalidArgument;
    for (const MqttProperty* s = source; s != nullptr; s = s->next) {
        MqttProperty* n = NewNode(s->identifier);
        bool ok = n != nullptr;
        if (ok) {
            n->length = s->length;
            n->value = s->value;
            if (IsText(*s)) {
                const void* data = reinterpret_cast<const void*>(static_cast<std::uintptr_t>(s->value));
                char* copy = CopyBytes(data != nullptr ? data : "", data != nullptr ? s->length : 0);
                // Overwrites the address taken over from the source even when the copy failed, so
                // FreeNode then frees null and not the source's block.
                n->value = reinterpret_cast<std::uintptr_t>(copy);
                ok = copy != nullptr;
            }
            if (ok && s->name != nullptr) {
                n->name = CopyBytes(s->name, std::strlen(s->name));
                ok = n->name != nullptr;
            }
        }
        if (!ok) {
            if (n != nullptr)
                FreeNode(n);
            property_free_all(destination);
            return kPropertyOutOfMemory;
        }
        Append(destination, n);
    }
    return 0;
}

void property_free_all(MqttProperty** list) {
    if (list == nullptr)
        return;
    MqttProperty* n = *list;
    while (n != nullptr) {
        // The link has to be read before the node that holds it is freed.
        MqttProperty* next = n->next;
        FreeNode(n);
        n = next;
    }
    *list = nullptr;
}

}  // namespace QvIot
