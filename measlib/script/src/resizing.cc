// Resizing of objects in place: texts, owned vectors and owned struct arrays.
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "measlib/model/type_entry_queries.h"
#include "measlib/script/array_storage.h"
#include "measlib/script/factories.h"
#include "measlib/script/scalar_storage.h"
#include "measlib/script/view_storage.h"
#include "storage_internal.h"

namespace QvMeasSrv {

using namespace ScriptDetail;

namespace {

// Changes the length of an object in place while keeping its leading content. Object::Resize
// checks ownership, current dimensions and type, then dispatches on the rank: texts and struct
// arrays go through ResizeSingle, vectors through ResizeVector. Arrays of both sorts end in
// ResizeBlock, which works on a local copy of the holder's fields; the copy is written back only
// after it succeeds, so a failed resize leaves the object as it was.
struct ElementBlock {
    // ResizeStructArray copies the holder's bytes straight into this struct and back, so the order
    // and sizes of these fields must match that holder.
    void* data;
    std::uint32_t elementSize;
    std::uint32_t count;
};

// A new zero-filled block of n elements holding the first min(count, n) old
// ones; the old block is freed once the new one is in place.
Result ResizeBlock(ElementBlock& block, std::uint32_t n) {
    // The size is checked before anything is touched. Growing 3 elements of 8 bytes to 5 gives 40
    // bytes, of which 24 are copied and 16 zeroed; shrinking to 2 copies 16 and zeroes none. For n
    // = 0 no block is allocated and data becomes null.
    QV_TRY_ASSIGN(const std::uint32_t bytes, CheckedByteSize(n, block.elementSize));
    void* fresh = nullptr;
    if (bytes != 0) {
        // The kept elements are copied; only the new ones are zero-filled.
        fresh = std::malloc(bytes);
        if (fresh == nullptr)
            return Fail(ErrorCode::OutOfMemory, "Failed to allocate array buffer.", QV_HERE);
        // The cast makes the product a size_t computation. As min(count, n) is at most n, kept
        // cannot exceed bytes and the subtraction in the memset cannot wrap.
        std::size_t kept = static_cast<std::size_t>(std::min(block.count, n)) * block.elementSize;
        if (block.data == nullptr)
            kept = 0;
        if (kept != 0)
            std::memcpy(fresh, block.data, kept);
        std::memset(static_cast<unsigned char*>(fresh) + kept, 0, bytes - kept);
    }
    // Pointers into the old elements are invalid from here on. The old block must come from the
    // malloc family, as it is released with free.
    std::free(block.data);
    block.data = fresh;
    block.count = n;
    return Result();
}

// Expects an object already known to be a struct array, as the holder is used without a null
// check; ResizeSingle tests that first.
Result ResizeStructArray(Object& object, std::uint32_t n) {
    void* holder = QueryOwnedStructArray(object);
    ElementBlock block;
    std::memcpy(&block, holder, sizeof(block));
    QV_TRY(ResizeBlock(block, n));
    std::memcpy(holder, &block, sizeof(block));
    return Result();
}

// The element type has to be the one the vector holds: it selects the holder and gives the element
// size, which the holder's copy is not asked for.
Result ResizeVector(Object& object, TypeId element, std::uint32_t n) {
    void* holder = QueryOwnedVector(object, element);
    if (holder == nullptr)
        return Fail(ErrorCode::Mismatch, "Object is not an array.", QV_HERE);
    OwnedVectorHolder vector;
    std::memcpy(&vector, holder, sizeof(vector));
    ElementBlock block{vector.data, ElementByteSize(element), vector.count};
    QV_TRY(ResizeBlock(block, n));
    // Only data and count are replaced; other fields of the holder go back as they were read.
    vector.data = block.data;
    vector.count = block.count;
    std::memcpy(holder, &vector, sizeof(vector));
    return Result();
}

// The text and struct-array cases shared by ranks 0 and 1; false when the
// object is none of them.
bool ResizeSingle(Object& object, std::uint32_t n, Result& result) {
    Object* target = Object::Deref(&object);
    if (target->IsString()) {
        // The true returned next means that the object was a text, not that the resize worked; a
        // failure travels in result.
        result = QueryStringStorage(*target)->Resize(n, '\0');
        return true;
    }
    if (target->IsWstring()) {
        auto* holder = std::launder(
            reinterpret_cast<WstringHolder*>(target->Act(StorageAction::TypeQuery, nullptr, &kWstringTag)));
        result = holder->Resize(n, u'\0');
        return true;
    }
    if (target->IsStructArray()) {
        result = ResizeStructArray(*target, n);
        return true;
    }
    return false;
}

}  // namespace

// Succeeds without any work when rank and all three dimensions already match. That test precedes
// the one for dynamic size, so a fixed-size object may be "resized" to the shape it has.
Result Object::Resize(Object& object, std::uint32_t rank, const Dimensions& dims) {
    if (!object.OwnsData())
        return Fail(ErrorCode::Mismatch, "Views or pointers do not supported resizing.", QV_HERE);
    const ObjectDims current = object.GetDimsRecord();
    if (current.rank == rank && current.d0 == dims.d0 && current.d1 == dims.d1 && current.d2 == dims.d2)
        return Result();
    // An object without a type entry skips the dynamic-size check and is judged by its storage
    // alone.
    IQvMeasTypeEntry* entry = *object.GetTypeEntry(nullptr);
    if (entry != nullptr && !QvMeasSrv::HasDynamicSize(entry))
        return Fail(ErrorCode::Mismatch, "Object is not resizable.", QV_HERE);
    Object* target = Deref(&object);
    const auto element = static_cast<TypeId>(target->GetElementTypeId());
    Result result;
    switch (rank) {
        case 0:
            if (ResizeSingle(*target, dims.d0, result))
                return result;
            return Fail(ErrorCode::Mismatch, "Scalars except strings do not support resizing.", QV_HERE);
        // Texts and struct arrays are tried first, so they accept rank 0 and rank 1 alike; only
        // what remains must be a vector.
        case 1:
            if (ResizeSingle(*target, dims.d0, result))
                return result;
            if (!target->IsVector())
                return Fail(ErrorCode::Mismatch, "Object is not an array.", QV_HERE);
            if (!IsElementTypeId(element))
                return Fail(ErrorCode::Mismatch, "Invalid element type id.", QV_HERE);
            return ResizeVector(*target, element, dims.d0);
        // Ranks 2 and 3 never reach ResizeBlock. The checks pick the more specific message before
        // the refusal.
        case 2:
            if (target->GetRank() != 2)
                return Fail(ErrorCode::Mismatch, "Object is not a marix.", QV_HERE);
            if (!IsElementTypeId(element))
                return Fail(ErrorCode::Mismatch, "Invalid element type id.", QV_HERE);
            return RefuseMatrixResize(QV_HERE);
        case 3:
            if (target->GetRank() != 3)
                return Fail(ErrorCode::Mismatch, "Object is not a tensor.", QV_HERE);
            if (!IsElementTypeId(element))
                return Fail(ErrorCode::Mismatch, "Invalid element type id.", QV_HERE);
            return RefuseTensorResize(QV_HERE);
        default: return Fail(ErrorCode::Mismatch, "Dimension exceeds maximum.", QV_HERE);
    }
}

}  // namespace QvMeasSrv
