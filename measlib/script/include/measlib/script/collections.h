// Collections of script values: LIST (a sequence addressed by position), MAP
// (pairs in key order) and DICT (pairs in a hash table); the order, equality
// and hash of keys; and the start of a for-in iteration.
//
// Collections have value semantics: copying one copies every element, key and
// value through its own storage manager (the copies of a LIST, MAP or DICT
// share its record until one of them is changed; see ListRecord
// and RecordOwners). An operation that adds one element
// or pair refuses to pass kCollectionLimit (1844 "Collection size limit
// exceeded."); operations that add many at once do not check it. Sizes and
// indexes cross the interface as unsigned 32-bit numbers.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <map>
#include <new>
#include <unordered_map>
#include <vector>

#include "measlib/foundation/result.h"
#include "measlib/script/object.h"
#include "measlib/script/scalar_storage.h"

namespace QvMeasSrv {

// Key functions; each follows references on its operands.
// Type id first, then element type id, then byte size, then the data bytes;
// a LIST, MAP, DICT or struct by what it holds, in step with ObjectEqual
// (neither of two equal values orders before the other).
struct ObjectLess {
    // A plain scalar key of at most 8 bytes looked for in a MAP, read once:
    // its manager and its bytes in the order the keys are compared by.
    struct PlainKey {
        const Object* key = nullptr;  // the key itself (its references followed)
        StorageManager manager = nullptr;
        std::uint64_t order = 0;
        std::uint64_t mask = 0;
    };
    using is_transparent = void;
    bool operator()(const Object& a, const Object& b) const noexcept;
    bool operator()(const Object& a, const PlainKey& b) const noexcept;
    bool operator()(const PlainKey& a, const Object& b) const noexcept;
};
struct ObjectEqual {
    bool operator()(const Object& a, const Object& b) const noexcept;
};
// Never throws, but is not declared so: a hash table then keeps each key's
// hash beside it, so that a look-up compares hashes before keys and walking
// a bucket or growing the table hashes no key again.
struct ObjectHash {
    std::uint64_t operator()(const Object& a) const;
};

// A key and its value.
struct ObjectPair {
    Object key;
    Object value;
};

// A list keeps its elements in one of two forms. While every element is a
// plain scalar of one type (BOOL ... LCOMPLEX, owning nothing), only their
// bytes are kept, packed one after another, with the type entry each
// element carries (one for all, or an index per element into a small table
// once they differ). The first element of another kind turns the list into
// a sequence of whole values for good (until it is emptied). The packed form
// hands out no element addresses: At() first turns the list into whole
// values, whose addresses then stay valid while elements are added or
// removed at either end (only the removed elements' addresses end).
// The whole values of a list, in blocks of a fixed number of values
// reached through a map of block addresses: a value keeps its address while
// values are added or removed at either end (only the removed values'
// addresses end). Nothing is allocated until the first value comes; a list
// of up to one block takes one allocation (the map of one block is held
// here), and a block is let go of once no value is left in it.
class ListWholeValues {
  public:
    ListWholeValues() noexcept = default;
    // Throws std::bad_alloc (or what copying a value throws); nothing is
    // left half made.
    ListWholeValues(const ListWholeValues& other);
    ListWholeValues(ListWholeValues&& other) noexcept { Take(other); }
    ListWholeValues& operator=(const ListWholeValues& other) {
        if (this != &other) {
            ListWholeValues copy(other);
            *this = std::move(copy);
        }
        return *this;
    }
    ListWholeValues& operator=(ListWholeValues&& other) noexcept {
        if (this != &other) {
            clear();
            Take(other);
        }
        return *this;
    }
    ~ListWholeValues() {
        clear();
        if (kept_ != nullptr) [[unlikely]]
            KeepAddresses(false);
    }

    std::size_t size() const noexcept { return count_; }
    bool empty() const noexcept { return count_ == 0; }
    // Empty, without a block or anything kept: as made.
    bool Blank() const noexcept { return count_ == 0 && map_ == &single_ && single_ == nullptr && kept_ == nullptr; }
    Object& operator[](std::size_t index) noexcept { return *Slot(start_ + index); }
    const Object& operator[](std::size_t index) const noexcept { return *Slot(start_ + index); }
    // Throw std::bad_alloc when a block or a larger map cannot be had,
    // with nothing changed.
    void push_back(Object&& value);
    void push_front(Object&& value);
    // The place of a value added at the end, where the block of the end
    // has room for it and no address is kept; null otherwise (push_back
    // then). Added() counts the value made there.
    [[gnu::always_inline]] Object* RoomAtEnd() noexcept {
        const std::size_t position = start_ + count_;
        if ((position & (kBlock - 1)) == 0 || kept_ != nullptr)
            return nullptr;
        return Slot(position);
    }
    void Added() noexcept { ++count_; }
    // The list must not be empty.
    void pop_back() noexcept;
    void pop_front() noexcept;
    void clear() noexcept;
    // Keeps the first `count` values.
    void Truncate(std::size_t count) noexcept {
        while (count_ > count)
            pop_back();
    }
    // While addresses are kept (the list's record is held), a value removed
    // stays where it lay, out of the list, and the blocks the list lets go
    // of are kept aside, so that an address handed out stays valid (a write
    // through it no longer reaches the list); they go when keeping ends, or
    // a value that comes to lie there takes the place. False, nothing
    // changed, where no memory is left to start keeping.
    bool KeepAddresses(bool keep) noexcept;

  private:
    static constexpr std::size_t kShift = 4;
    static constexpr std::size_t kBlock = std::size_t{1} << kShift;

    Object* Slot(std::size_t position) const noexcept { return map_[position >> kShift] + (position & (kBlock - 1)); }
    void Take(ListWholeValues& other) noexcept;
    // A larger map with room for a block before and after the blocks in
    // use.
    void Grow();
    void EnsureBlock(std::size_t block);
    void FreeBlock(std::size_t block) noexcept;
    // The value at the position destroyed (left an empty value while
    // addresses are kept).
    void Remove(std::size_t position) noexcept;
    // A block without values freed, or kept aside while addresses are kept.
    void LetGoOfBlock(std::size_t block) noexcept;

    Object** map_ = &single_;
    Object* single_ = nullptr;  // the map while it has one block
    std::size_t blocks_ = 1;    // entries of the map
    std::size_t start_ = 0;     // position of the first value
    std::size_t count_ = 0;
    // A value added where a removed one is kept: that one goes first.
    void ForgetKept(Object* slot) noexcept;
    // clear() while addresses are kept.
    void ClearKeeping() noexcept;

    // What is kept while addresses are kept (null otherwise).
    struct KeptAside {
        std::vector<Object*> blocks;  // blocks let go of
        std::vector<Object*> values;  // values removed
    };
    KeptAside* kept_ = nullptr;
};

// How many values hold one LIST, MAP or DICT record (ListRecord says how a
// list's copies share it). Copies of a MAP or DICT
// share its record until one of them is changed: Object::GetMap() and
// Object::GetDict() first give the value they are asked of a record of its
// own when others share it (a copy of every pair, whose values share their
// own records in turn), so that a change is never seen by another copy;
// reads use PeekMap() and PeekDict(). A record that has handed out the
// address of a value it holds for more than the instruction at hand
// (Pin()) is copied whole from then on. A record made anew, or copied, has
// one owner.
class RecordOwners {
  public:
    RecordOwners() noexcept = default;
    RecordOwners(const RecordOwners&) noexcept {}
    RecordOwners& operator=(const RecordOwners&) noexcept { return *this; }

    bool Shared() const noexcept { return owners_.load(std::memory_order_acquire) != 1; }
    std::uint32_t Owners() const noexcept { return owners_.load(std::memory_order_acquire); }
    // Counts one more value holding the record; false, nothing counted,
    // for a record to be copied whole.
    bool Share() const noexcept {
        if (pinned_)
            return false;
        owners_.fetch_add(1, std::memory_order_relaxed);
        return true;
    }
    // One value lets go of the record; true when it was the last.
    bool Leave() const noexcept { return owners_.fetch_sub(1, std::memory_order_acq_rel) == 1; }
    // The record is to be copied whole from now on (it is the value's own).
    void Pin() noexcept { pinned_ = true; }

    // Holds: while the address of a value the record holds is in use across
    // code of the program that may let go of the record (a reference the
    // interpreter keeps on its stack through a call), the record is kept,
    // even where its last owner lets go of it first, and the memory of the
    // values it removes meanwhile stays in place (see ListWholeValues and
    // the MAP and DICT records). Only a pinned record a single value owns
    // is held, by the thread that runs the program.
    void Hold() noexcept { ++holds_; }
    bool Held() const noexcept { return holds_ != 0; }
    // Where the last owner has let go: true when the record is to go now;
    // false when a hold keeps it (its last LetGo() answers true then).
    bool GoesNow() noexcept {
        if (holds_ == 0)
            return true;
        orphaned_ = true;
        return false;
    }
    // One hold let go of: true when no owner is left and the record is to
    // go now.
    bool LetGo() noexcept { return --holds_ == 0 && orphaned_; }

  private:
    mutable std::atomic<std::uint32_t> owners_{1};
    bool pinned_ = false;
    bool orphaned_ = false;
    std::uint32_t holds_ = 0;
};

struct ListRecord : RecordOwners {
    ListRecord() noexcept = default;
    ListRecord(const ListRecord& other);
    ListRecord(ListRecord&& other) noexcept;
    ListRecord& operator=(const ListRecord& other);
    ListRecord& operator=(ListRecord&& other) noexcept;
    ~ListRecord();

    // Records are allocated from the thread's spare blocks (a record let go
    // of is kept for the next one made on the thread).
    static void* operator new(std::size_t bytes);
    static void operator delete(void* record, std::size_t bytes) noexcept;

    std::uint32_t word = 0;  // carried with the list, not interpreted here

    // Copies of a list share its record until one of them is changed:
    // Object::GetList() first gives the value it is asked of a record of
    // its own when others share it (a copy, whose whole elements share
    // their own records in turn), so that a change is never seen by
    // another copy. A record that has handed out the address of an element
    // (At()) is copied whole from then on, so that no write through such
    // an address reaches another copy. Records made anew have one owner
    // (RecordOwners counts them).

    std::uint32_t Size() const noexcept { return packed_ ? count_ : static_cast<std::uint32_t>(items_.size()); }
    // The element as a whole value whose address stays valid (see above);
    // the index must lie within the list. Throws std::bad_alloc when the
    // packed elements cannot be turned into whole values.
    Object* At(std::uint32_t index);
    // The element as the whole value it is, the list left as it is; null
    // for a packed list. The index must lie within the list.
    const Object* WholeAt(std::uint32_t index) const noexcept { return packed_ ? nullptr : &items_[index]; }

    // The packed form: the elements' type id, byte size, the address of an
    // element's bytes (valid until the list changes) and its type entry.
    bool IsPacked() const noexcept { return packed_ && count_ != 0; }
    std::uint8_t PackedType() const noexcept { return type_; }
    std::uint32_t PackedSize() const noexcept { return size_; }
    unsigned char* PackedAt(std::uint32_t index) noexcept {
        return bytes_.data() + head_ + static_cast<std::size_t>(index) * size_;
    }
    const unsigned char* PackedAt(std::uint32_t index) const noexcept {
        return bytes_.data() + head_ + static_cast<std::size_t>(index) * size_;
    }
    IQvMeasTypeEntry* PackedEntryAt(std::uint32_t index) const noexcept {
        return entryOf_.empty() ? firstEntry_ : EntryNumber(entryOf_[(head_ >> shift_) + index]);
    }
    // Whether no packed element carries a type entry (PackedEntryAt null
    // for each), told without an element's place.
    bool PackedWithoutEntries() const noexcept { return entryOf_.empty() && firstEntry_ == nullptr; }
    // The bytes of the packed element at `index` where the index lies
    // within the packed list; null otherwise.
    unsigned char* PackedWithin(std::uint64_t index) noexcept {
        return packed_ && index < count_ ? PackedAt(static_cast<std::uint32_t>(index)) : nullptr;
    }
    // Whether StorePacked of the value (no reference) is a copy of its bytes
    // alone: it is of the elements' kind and carries the type entry every
    // element carries.
    bool StoresAsBytes(const Object& value) const noexcept {
        return value.Manager() == manager_ && entryOf_.empty() && value.TypeEntry() == firstEntry_;
    }
    // Stores a value (no reference) at a position within the packed list
    // as its bytes and entry; false, with nothing changed, when it is of
    // another kind or its entry finds no room in the table.
    bool StorePacked(std::uint32_t index, const Object& value);

    Result PushBack(const Object& value);
    // A value that is no reference and owns what it holds is taken over;
    // any other is copied.
    Result PushBack(Object&& value);
    Result PushFront(const Object& value);
    // Appends a value the list keeps as it is and takes over -- null, an
    // instance without a type entry, or a value of its own that is no plain
    // scalar and not this list -- as PushBack does, where the list holds
    // whole values or nothing; false, with nothing changed, where it holds
    // packed elements. Throws std::bad_alloc with nothing changed. The
    // caller checks the collection limit.
    bool AppendWhole(Object&& value);
    // The place of a whole value added at the end, where the record holds
    // whole values with room at the end; null otherwise. Added() counts the
    // value made there. The caller checks the collection limit and that no
    // other value shares the record.
    [[gnu::always_inline]] Object* PlaceAtEnd() noexcept { return packed_ ? nullptr : items_.RoomAtEnd(); }
    void Added() noexcept { items_.Added(); }
    // AppendWhole of a value whose storage bytes move as they are (null, an
    // instance, a list other than this one, ...), done in place where the
    // record holds whole values with room at the end (else by AppendWhole):
    // the value is taken over and left empty. False, with nothing changed,
    // where the record holds packed elements or no memory is left. The
    // caller checks the collection limit and that no other value shares the
    // record.
    [[gnu::always_inline]] bool AppendInPlace(Object& value) noexcept {
        Object* place = PlaceAtEnd();
        if (place == nullptr)
            return AppendWholeOrRefuse(value);
        Object* made = ::new (static_cast<void*>(place)) Object();
        std::memcpy(made->Storage(), value.Storage(), 16);
        made->SetManager(value.Manager());
        if (IQvMeasTypeEntry* entry = value.DetachTypeEntry(); entry != nullptr) [[unlikely]]
            made->AdoptTypeEntry(entry);
        std::memset(value.Storage(), 0, 16);
        value.SetManager(&EmptyManager);
        Added();
        return true;
    }
    // Appends a value after packed elements of its kind, or packed into a
    // list that holds nothing, as PushBack does; false, with nothing
    // changed, for any other value or list. The caller checks the
    // collection limit.
    bool AppendPackedBack(const Object& value) { return AppendPacked(value, false); }
    // AppendPackedBack of a scalar of the elements' kind that carries the
    // type entry every element carries, done in place where the bytes have
    // room at their end; false, with nothing changed, otherwise.
    [[gnu::always_inline]] bool AppendPackedInPlace(const Object& value) noexcept {
        if (!packed_ || value.Manager() != manager_ || manager_ == nullptr || !entryOf_.empty() ||
            value.TypeEntry() != firstEntry_)
            return false;
        const std::size_t end = bytes_.size();
        if (end + size_ > bytes_.capacity())
            return false;
        bytes_.resize(end + size_);
        CopyScalarBytes(bytes_.data() + end, value.Storage(), size_);
        ++count_;
        return true;
    }
    // The list must not be empty.
    Result PopBack();
    Result PopFront();
    // 1844 "List index out of range." for an index at or past the end.
    Result Get(std::uint32_t index, Object& target) const;
    // The element to read, the list left as it is: a whole value, or a
    // packed element put into `scratch`. The index must lie within the list.
    const Object& Peek(std::uint32_t index, Object& scratch) const noexcept;
    Result Set(std::uint32_t index, const Object& value);
    // As Set, a value that is no reference and owns what it holds taken
    // over rather than copied.
    Result Set(std::uint32_t index, Object&& value);
    // Copies of `count` objects in order; no limit check.
    Result Assign(const Object* values, std::uint32_t count);
    Result Reserve(std::uint32_t) noexcept { return Result(); }
    // Whether an element equals the value (Object::Equals).
    bool Contains(const Object& value) const;
    // Contains() of a scalar of the kind the packed list keeps (no
    // reference), told by the elements' bytes into `found`; false, with
    // `found` untouched, for a list that is not packed or a value of
    // another kind.
    bool ContainsPacked(const Object& value, bool& found) const noexcept;
    // Removes every element.
    void Clear() noexcept;
    // Appends `count` copies of the value; no limit check.
    Result Fill(const Object& value, std::uint32_t count);

    // A new record of copies in the target storage with the list manager.
    static ListRecord* Clone(Object& target, const ListRecord& record);

    // A hold (see RecordOwners) that keeps the addresses of the elements.
    // False, nothing held, where no memory is left for it.
    bool HoldElements() noexcept {
        if (!items_.KeepAddresses(true))
            return false;
        Hold();
        return true;
    }
    // LetGo() of such a hold.
    bool LetGoElements() noexcept {
        const bool goes = LetGo();
        if (!Held())
            items_.KeepAddresses(false);
        return goes;
    }

  private:
    // AppendWhole, false where no memory is left.
    bool AppendWholeOrRefuse(Object& value) noexcept;
    // Appends a value that is no reference and owns what it holds.
    Result Append(Object&& value, bool front);
    // Appends a copy of the value as packed bytes; false, with the
    // elements unchanged, when the value does not fit the packed form.
    bool AppendPacked(const Object& value, bool front);
    // The table index of a packed element's entry (added when new); false
    // when the table is full.
    bool EntryIndex(IQvMeasTypeEntry* entry, std::uint8_t& index);
    // Turns the packed elements into whole values (nothing when already so).
    void Unpack();
    // Empties the packed form; `keepRoom`: a small buffer is kept for the
    // elements to come (a list used as a stack, emptied and filled again,
    // allocates once).
    void ResetPacked(bool keepRoom = false) noexcept;
    Object PackedElement(std::uint32_t index) const noexcept;

    // The whole values (used when not packed).
    ListWholeValues items_;
    // The packed elements: count_ of size_ bytes from byte head_ on.
    std::vector<unsigned char> bytes_;
    std::size_t head_ = 0;
    std::uint32_t count_ = 0;
    std::uint8_t type_ = 0;  // 0 while no element is kept packed
    std::uint8_t size_ = 0;
    std::uint8_t shift_ = 0;  // size_ is 1 << shift_
    bool packed_ = true;
    StorageManager manager_ = nullptr;
    // The packed elements' type entries (counted references), numbered:
    // number 0 is firstEntry_, number k > 0 is moreEntries_[k - 1]. Every
    // element has number 0 while entryOf_ is empty, else entryOf_ holds a
    // number for each element place of bytes_ (element i at place
    // (head_ >> shift_) + i).
    IQvMeasTypeEntry* EntryNumber(std::uint8_t number) const noexcept {
        return number == 0 ? firstEntry_ : moreEntries_[number - 1u];
    }
    void ReleaseEntries() noexcept;
    // A copy of the value to keep; a copy of this very list is made whole
    // (it would share the record it is put into).
    Object KeptValue(const Object& value) const;
    IQvMeasTypeEntry* firstEntry_ = nullptr;
    std::vector<IQvMeasTypeEntry*> moreEntries_;
    std::vector<std::uint8_t> entryOf_;
};

struct MapRecord : RecordOwners {
    std::map<Object, Object, ObjectLess> pairs;
    // Pairs removed while the record is held (see RecordOwners), kept
    // where they lie until the last hold is let go of.
    std::vector<std::map<Object, Object, ObjectLess>> removedWhileHeld;

    // Records are allocated from the thread's spare blocks (a record let go
    // of is kept for the next one made on the thread).
    static void* operator new(std::size_t bytes);
    static void operator delete(void* record, std::size_t bytes) noexcept;

    std::uint32_t Size() const noexcept { return static_cast<std::uint32_t>(pairs.size()); }
    // Copies of key and value unless an equal key is present (success both).
    Result Insert(const Object& key, const Object& value);
    // No limit check; 1803 "Keys or vals are null." for a null array.
    Result InsertPairs(const Object* keys, const Object* values, std::uint32_t count);
    // The stored value of an equal key, or null.
    Object* Find(const Object& key) noexcept;
    bool Contains(const Object& key) const noexcept;
    bool Remove(const Object& key) noexcept;
    Result Clear() noexcept;
    // A new list of copies (first failure, the limit, returned).
    ResultOr<ListRecord> Keys() const;
    ResultOr<ListRecord> Values() const;
    Result Reserve(std::uint32_t) noexcept { return Result(); }
    // A copy of the value to keep in this record: a copy of this very map
    // is made whole (it would share the record it is put into).
    Object Kept(const Object& value) const;
};

struct DictRecord : RecordOwners {
    std::unordered_map<Object, Object, ObjectHash, ObjectEqual> pairs;
    // Pairs removed while the record is held (see RecordOwners), kept
    // where they lie until the last hold is let go of.
    std::vector<std::unordered_map<Object, Object, ObjectHash, ObjectEqual>> removedWhileHeld;

    // Records are allocated from the thread's spare blocks (a record let go
    // of is kept for the next one made on the thread).
    static void* operator new(std::size_t bytes);
    static void operator delete(void* record, std::size_t bytes) noexcept;

    // An empty table with maximum load factor 1.0 and at least 128 buckets.
    static DictRecord Init();

    std::uint32_t Size() const noexcept { return static_cast<std::uint32_t>(pairs.size()); }
    Result Insert(const Object& key, const Object& value);
    Result InsertPairs(const Object* keys, const Object* values, std::uint32_t count);
    Object* Find(const Object& key) noexcept;
    bool Contains(const Object& key) const noexcept;
    bool Remove(const Object& key) noexcept;
    // Keeps the bucket array.
    Result Clear() noexcept;
    // In the table's order, or in the opposite order with `reversed` (as
    // a DICT value whose holder says so lists them: DictOrderReversed()).
    ResultOr<ListRecord> Keys(bool reversed = false) const;
    ResultOr<ListRecord> Values(bool reversed = false) const;
    Result Reserve(std::uint32_t) noexcept { return Result(); }
    Object Kept(const Object& value) const;
};

// The state of one for-in loop: a copy of the iterated value (for MAP and
// DICT a LIST of their keys), the next index and the element count.
struct ForInIterator {
    Object container;
    std::uint32_t index = 0;
    std::uint32_t count = 0;
    // The type entry an element of an array of BOOL ... LREAL was made with,
    // once one was (every element of the array takes the same one).
    QvComRef<IQvMeasTypeEntry> elementEntry;

    static void Init(ForInIterator& iterator) noexcept;
    // 1806 "Type is not iterable." for what is no LIST, MAP, DICT, STRING or
    // rank-1 value.
    static Result Begin(ForInIterator& iterator, const Object& value);
    // Begin() of a value no other holds (no reference): a LIST, text or
    // array is taken over, not copied.
    static Result BeginTaking(ForInIterator& iterator, Object& value);
    // The next element into the target; false at the end or when the
    // element cannot be produced.
    static bool Next(ForInIterator& iterator, Object& target);

  private:
    // The count of the elements the container holds (a MAP's or DICT's
    // turned into the list of its keys first).
    static Result Count(ForInIterator& iterator);
};

// Whether a DICT value (references followed) lists the pairs of its record
// in the opposite order of the table's (a copy sharing the record of what
// it was copied from).
bool DictOrderReversed(const Object& value) noexcept;

extern const TypeTag kMapTag;
extern const TypeTag kDictTag;

void* MapManager(StorageAction action, Object* self, Object* other, const TypeTag* tag, void* info);
void* DictManager(StorageAction action, Object* self, Object* other, const TypeTag* tag, void* info);

// Reported sizes of the records (holder and element size of the Sizes action).
inline constexpr std::uint32_t kListRecordSize = 56;
inline constexpr std::uint32_t kMapRecordSize = 24;
inline constexpr std::uint32_t kDictRecordSize = 40;

// The count len() gives for `value`: the elements of a list, map or DICT, the
// characters of a text, the elements of an array; false for every other value,
// which len() refuses.
inline bool CollectionLength(const Object& value, std::uint32_t& length) {
    if (const Object* held = Object::Deref(&value); held->Manager() == &StringManager) {
        // A STRING (or a reference to one) is told by its manager.
        length = held->GetCount();
        return true;
    }
    if (const ListRecord* list = value.PeekList())
        length = list->Size();
    else if (const MapRecord* map = value.PeekMap())
        length = map->Size();
    else if (const DictRecord* dict = value.PeekDict())
        length = dict->Size();
    else if (value.IsVector() || value.IsString())
        length = value.GetCount();
    else
        return false;
    return true;
}

}  // namespace QvMeasSrv
