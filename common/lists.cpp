/*
 * DynArray keeps fixed-size elements by value in one contiguous buffer that grows by a factor.
 * PtrList builds on it a list of pointers in which every insert passes the element through
 * CloneElement and every removal through DeleteElement, so a derived list decides whether it owns
 * copies. Iterators register in a fixed number of slots on their list, which lets Remove pull back
 * an iterator standing on the removed place; each Next hands out a clone that lives until the next
 * call. SortedList inserts by binary search, StringList and DynStringList own copies of texts and
 * add searching, joining and splitting, and SyncList holds the list's lock around each operation.
 */
#include "common/lists.h"

#include <cstring>
#include <new>

#include "platform/win.h"

// ---------------------------------------------------------------- DynArray

DynArray::DynArray(int32_t elementSize, int32_t capacity, float growthFactor)
    : data_(nullptr), elementSize_(elementSize), growthFactor_(growthFactor), capacity_(capacity), count_(0) {}

// Starts with no buffer so the Free inside operator= has nothing to release; the elements are then
// copied one by one.
DynArray::DynArray(const DynArray& other)
    : data_(nullptr),
      elementSize_(other.elementSize_),
      growthFactor_(other.growthFactor_),
      capacity_(other.capacity_),
      count_(0) {
    *this = other;
}

DynArray::~DynArray() { Free(); }

// The pointer points into the buffer and is good only until the next Reserve, which moves the
// elements to a new buffer.
void* DynArray::Item(int32_t index) const {
    if (!data_ || index < 0 || index >= count_) {
        return nullptr;
    }
    return data_ + static_cast<size_t>(index) * elementSize_;
}

// Returns 1 on success and 0 on failure, the reverse of Grow and Insert; on failure the old buffer
// and count stay as they were, on success the count_ elements are carried over.
int DynArray::Reserve(int32_t capacity) {
    if (capacity <= 0 || elementSize_ <= 0) {
        return 0;
    }
    char* data = new (std::nothrow) char[static_cast<size_t>(capacity) * elementSize_];
    if (!data) {
        return 0;
    }
    if (data_) {
        memcpy(data, data_, static_cast<size_t>(count_) * elementSize_);
        delete[] data_;
    }
    data_ = data;
    capacity_ = capacity;
    return 1;
}

// Makes room for one more element: the initial capacity on first use, else
// capacity times the growth factor (at least one more).
int DynArray::Grow() {
    // The first allocation uses the stored capacity, which Free leaves in place, so a freed array
    // reuses its last size.
    if (!data_) {
        return Reserve(capacity_ > 0 ? capacity_ : 1) ? 0 : 1;
    }
    if (count_ < capacity_) {
        return 0;
    }
    // Worked: capacity 3 and factor 1.2 give 3.6, truncated to 3, no larger, so 4.6 gives 4;
    // factor 1.0 with capacity 5 gives 5, then 6; factor 0.5 with capacity 4 gives 2, then 3, so
    // 5.
    float product = static_cast<float>(capacity_) * growthFactor_;
    int32_t next = static_cast<int32_t>(product);
    if (next <= capacity_) {
        next = static_cast<int32_t>(product + 1.0f);
        if (next <= capacity_) {
            next = capacity_ + 1;
        }
    }
    return Reserve(next) ? 0 : 1;
}

// Returns 2 for a negative index or null element, 1 when no room can be made, 0 once elementSize_
// bytes from element are stored.
int DynArray::Insert(int32_t index, const void* element) {
    if (index < 0 || !element) {
        return 2;
    }
    if (Grow() != 0) {
        return 1;
    }
    // An index past the end appends: Insert(99, e) on a 3-element array stores at 3.
    if (index > count_) {
        index = count_;
    }
    char* at = data_ + static_cast<size_t>(index) * elementSize_;
    // Moves the tail up one place into the room Grow made.
    if (index < count_) {
        memmove(at + elementSize_, at, static_cast<size_t>(count_ - index) * elementSize_);
    }
    memcpy(at, element, elementSize_);
    ++count_;
    return 0;
}

// Returns 3 for an index outside the elements; for the last element the memmove moves 0 bytes.
int DynArray::Remove(int32_t index) {
    if (!data_ || index < 0 || index >= count_) {
        return 3;
    }
    char* at = data_ + static_cast<size_t>(index) * elementSize_;
    memmove(at, at + elementSize_, static_cast<size_t>(count_ - index - 1) * elementSize_);
    --count_;
    return 0;
}

// Returns 2 for an index outside the elements and 1 when the scratch place cannot be made, so a
// swap of valid indexes can still fail, and it may enlarge the buffer.
int DynArray::Swap(int32_t a, int32_t b) {
    if (a < 0 || a >= count_ || b < 0 || b >= count_) {
        return 2;
    }
    // The exchange passes through the place behind the last element.
    if (Grow() != 0) {
        return 1;
    }
    char* spare = data_ + static_cast<size_t>(count_) * elementSize_;
    char* pa = data_ + static_cast<size_t>(a) * elementSize_;
    char* pb = data_ + static_cast<size_t>(b) * elementSize_;
    memcpy(spare, pa, elementSize_);
    memmove(pa, pb, elementSize_);
    memcpy(pb, spare, elementSize_);
    return 0;
}

DynArray& DynArray::operator=(const DynArray& other) {
    if (this == &other) {
        return *this;
    }
    // Free keeps capacity_, which is then replaced by the source's, so the copy's first Grow
    // allocates the source's capacity.
    Free();
    elementSize_ = other.elementSize_;
    growthFactor_ = other.growthFactor_;
    capacity_ = other.capacity_;
    for (int32_t i = 0; i < other.count_; ++i) {
        Insert(count_, other.Item(i));
    }
    return *this;
}

// Element size, growth factor and capacity survive, so the array can be refilled.
void DynArray::Free() {
    delete[] data_;
    data_ = nullptr;
    count_ = 0;
}

// Keeps the buffer for reuse; nothing is released per element, as DynArray has no hooks.
int DynArray::Zero() {
    count_ = 0;
    return 0;
}

// ----------------------------------------------------------------- PtrList

PtrList::PtrList() : iterators_(nullptr), iteratorSlots_(-1), elements_(sizeof(void*), 1, 2.0f) {}

// Each element slot holds one pointer, starting with room for one and doubling. With slots at 0 or
// below, iteratorSlots_ stays -1 and every Attach fails.
PtrList::PtrList(int slots) : iterators_(nullptr), iteratorSlots_(-1), elements_(sizeof(void*), 1, 2.0f) {
    InitIterators(slots);
}

// In a destructor the virtual hooks resolve to PtrList's own, which do nothing, so each derived
// list calls Clear in its own destructor while its hooks still apply.
PtrList::~PtrList() {
    // A derived list has already cleared itself with its own hooks.
    Clear();
    FreeIterators();
    elements_.Free();
}

// The base list stores the caller's pointer itself and never releases it.
void* PtrList::CloneElement(void* element) { return element; }

void PtrList::DeleteElement(void*) {}

void PtrList::FreeIterators() {
    delete[] iterators_;
    iterators_ = nullptr;
    iteratorSlots_ = -1;
}

// n of 0 or below leaves the slots untouched; the array is zero-initialised so every slot starts
// free, and a failed allocation marks the list with LIB_ERR_MEMORY, after which Insert and Item
// refuse.
int PtrList::InitIterators(int n) {
    if (n <= 0) {
        return 0;
    }
    iterators_ = new (std::nothrow) PtrListIterator*[n]();
    if (!iterators_) {
        status_.Set(LIB_ERR_MEMORY);
        return 1;
    }
    iteratorSlots_ = n;
    return 0;
}

// Stores what CloneElement returns, which for an owning list is a new copy the list then owns; a
// failure code of elements_.Insert (1 for memory) passes through as it is.
int PtrList::Insert(int index, void* element) {
    if (!status_.IsOk()) {
        return status_.Get();
    }
    if (index < 0 || !element) {
        return LIB_ERR_ARGUMENT;
    }
    void* stored = CloneElement(element);
    if (!stored) {
        return status_.Set(LIB_ERR_MEMORY);
    }
    int result = elements_.Insert(index, &stored);
    if (result != 0) {
        // The copy made for an element that could not be stored is released.
        DeleteElement(stored);
    }
    return result;
}

int PtrList::Prepend(void* element) { return Insert(0, element); }

int PtrList::Append(void* element) { return Insert(Count(), element); }

// Inserts first, then removes the old element, which has moved to index+1: [a,b] with Replace(1,x)
// gives [a,x,b], then [a,x]. Past the end the insert appends and nothing is removed.
int PtrList::Replace(int index, void* element) {
    int result = Insert(index, element);
    if (result == 0 && index + 1 < Count()) {
        return Remove(index + 1);
    }
    return result;
}

// Returns LIB_ERR_NOTFOUND for a bad status as well as for an index outside the list.
int PtrList::Remove(int index) {
    if (!status_.IsOk() || index < 0 || index >= Count()) {
        return LIB_ERR_NOTFOUND;
    }
    // An iterator standing on the removed place steps back one, so its next Next returns the
    // element that moves into that place.
    for (int32_t i = 0; i < iteratorSlots_; ++i) {
        PtrListIterator* it = iterators_[i];
        if (it && it->position_ == index) {
            it->position_ = index - 1;
        }
    }
    // The hook releases the element before its slot is dropped, so an owning list frees its copy.
    void* element = *static_cast<void**>(elements_.Item(index));
    DeleteElement(element);
    return elements_.Remove(index);
}

int PtrList::RemoveFirst() { return Remove(0); }

int PtrList::RemoveLast() { return Remove(Count() - 1); }

int PtrList::Clear() {
    // Back to front, so each removal moves nothing and index i stays valid; iterators are not
    // adjusted.
    for (int32_t i = elements_.Count() - 1; i >= 0; --i) {
        void* element = *static_cast<void**>(elements_.Item(i));
        DeleteElement(element);
        elements_.Remove(i);
    }
    return 0;
}

// Returns the stored pointer itself, not a clone, or null for a bad status or an index outside the
// list.
void* PtrList::Item(int index) const {
    if (!status_.IsOk()) {
        return nullptr;
    }
    void** slot = static_cast<void**>(elements_.Item(index));
    return slot ? *slot : nullptr;
}

PtrList& PtrList::operator=(const PtrList& other) { return Copy(other); }

PtrList& PtrList::Copy(const PtrList& other) {
    if (this == &other) {
        return *this;
    }
    // A bad status on either side is copied to this list and nothing else changes.
    if (!status_.IsOk() || !other.status_.IsOk()) {
        status_.Set(other.status_.Get());
        return *this;
    }
    // The iterator slots are rebuilt to the source's count, all free, so iterators registered here
    // no longer hold a slot.
    FreeIterators();
    InitIterators(other.iteratorSlots_);
    Clear();
    // Append clones through this list's hook, so an owning list gets its own copies.
    for (int32_t i = 0; i < other.Count(); ++i) {
        Append(other.Item(i));
    }
    return *this;
}

// --------------------------------------------------------- PtrListIterator

PtrListIterator::PtrListIterator() : list_(nullptr), position_(-2), slot_(-1), current_(nullptr) {}

// position_ -2 marks an iterator that is not attached, -1 one that stands before the first
// element.
PtrListIterator::PtrListIterator(PtrList& list) : list_(nullptr), position_(-2), slot_(-1), current_(nullptr) {
    Attach(list);
}

PtrListIterator::~PtrListIterator() { Detach(); }

// The clone handed out by the last Next is released through the list's hook; the slot is cleared
// only if it still points here, since Copy may have handed it on.
void PtrListIterator::Detach() {
    if (list_) {
        if (current_) {
            list_->DeleteElement(current_);
        }
        if (slot_ >= 0 && slot_ < list_->iteratorSlots_ && list_->iterators_[slot_] == this) {
            list_->iterators_[slot_] = nullptr;
        }
    }
    current_ = nullptr;
    list_ = nullptr;
    slot_ = -1;
    position_ = -2;
}

// Takes the first free slot; with none free, or none at all, the iterator stays detached with
// LIB_ERR_NOSLOT.
void PtrListIterator::Attach(PtrList& list) {
    Detach();
    if (!list.status_.IsOk()) {
        status_.Set(list.status_.Get());
        return;
    }
    for (int32_t i = 0; i < list.iteratorSlots_; ++i) {
        if (!list.iterators_[i]) {
            list.iterators_[i] = this;
            list_ = &list;
            slot_ = i;
            position_ = -1;
            return;
        }
    }
    status_.Set(LIB_ERR_NOSLOT);
}

PtrListIterator& PtrListIterator::operator=(const PtrListIterator& other) {
    if (this == &other || !status_.IsOk()) {
        return *this;
    }
    if (!other.status_.IsOk()) {
        status_.Set(other.status_.Get());
        return *this;
    }
    if (!other.list_) {
        status_.Set(LIB_ERR_ARGUMENT);
        return *this;
    }
    // Saved first because Attach detaches, which resets position_; this iterator gets its own slot
    // on the same list but no copy of the other's current element.
    int32_t position = other.position_;
    Attach(*other.list_);
    if (list_) {
        position_ = position;
    }
    return *this;
}

// Each call releases the element handed out before, so a caller must not use it after the next
// Next, Detach or destruction.
void* PtrListIterator::Next() {
    if (!status_.IsOk()) {
        return nullptr;
    }
    if (current_ && list_) {
        list_->DeleteElement(current_);
    }
    current_ = nullptr;
    if (!list_) {
        return nullptr;
    }
    ++position_;
    // At the end position_ keeps rising with each call and null is returned until Reset.
    if (position_ >= list_->Count()) {
        return nullptr;
    }
    // For a StringList this is a fresh copy of the text; for the base list it is the stored
    // pointer.
    current_ = list_->CloneElement(list_->Item(position_));
    return current_;
}

// current_ is not released here; the next Next or Detach releases it.
void PtrListIterator::Reset() { position_ = -1; }

// -------------------------------------------------------------- SortedList

SortedList::SortedList(ElementCompare compare, int slots) : PtrList(slots), compare_(compare) {}

SortedList::~SortedList() { Clear(); }

int SortedList::InsertSorted(void* element) {
    if (!BaseObject::IsValid(this)) {
        return LIB_ERR_MEMORY;
    }
    if (!status_.IsOk()) {
        return status_.Get();
    }
    if (!element) {
        return LIB_ERR_ARGUMENT;
    }
    return BinaryInsert(element);
}

// An element equal to one in the list goes before that one. Worked: [b,d] and c: mid 0 gives c>b
// so lo 1; mid 1 gives c<d so hi 0; inserted at 1, giving [b,c,d]. Without a compare function
// every result is 0, so in a non-empty list the element goes in at (Count-1)/2.
int SortedList::BinaryInsert(void* element) {
    if (!element) {
        return LIB_ERR_ARGUMENT;
    }
    int lo = 0;
    int hi = Count() - 1;
    while (lo <= hi) {
        int mid = (lo + hi) / 2;
        int r = compare_ ? compare_(element, PtrList::Item(mid)) : 0;
        if (r < 0) {
            hi = mid - 1;
        } else if (r > 0) {
            lo = mid + 1;
        } else {
            lo = mid;
            break;
        }
    }
    return PtrList::Insert(lo, element);
}

// Elements go through this list's own hooks, then the compare function is taken over.
SortedList& SortedList::operator=(const SortedList& other) {
    Copy(other);
    compare_ = other.compare_;
    return *this;
}

// A null on either side compares equal to anything.
int CompareTexts(const void* a, const void* b) {
    if (!a || !b) {
        return 0;
    }
    return strcmp(static_cast<const char*>(a), static_cast<const char*>(b));
}

// -------------------------------------------------------------- StringList

StringList::StringList() : SortedList(CompareTexts, 0) {}

// Frees each text copy while the StringList hook still applies; the base destructor's Clear then
// finds an empty list.
StringList::~StringList() { Clear(); }

// Returns null when the copy cannot be allocated, which Insert reports as LIB_ERR_MEMORY.
void* CloneTextElement(void* element) {
    if (!element) {
        return nullptr;
    }
    size_t n = strlen(static_cast<const char*>(element)) + 1;
    char* copy = new (std::nothrow) char[n];
    if (copy) {
        memcpy(copy, element, n);
    }
    return copy;
}

void DeleteTextElement(void* element) { delete[] static_cast<char*>(element); }

void* StringList::CloneElement(void* element) { return CloneTextElement(element); }

void StringList::DeleteElement(void* element) { DeleteTextElement(element); }

// Appends at the end without sorting; the cast only lets the text through to the hook, which
// copies it.
int StringList::Add(const char* text) {
    if (!text) {
        return LIB_ERR_ARGUMENT;
    }
    return PtrList::Append(const_cast<char*>(text));
}

int StringList::AddNonNull(const char* text) { return Add(text); }

const char* StringList::Item(int index) const { return static_cast<const char*>(PtrList::Item(index)); }

// A null or empty text is never found, even when an empty item exists; the first exact match wins,
// and FindNoCase below does the same with win::_stricmp.
int StringList::Find(const char* text) const {
    if (!text || !text[0]) {
        return -1;
    }
    for (int i = 0; i < Count(); ++i) {
        const char* item = Item(i);
        if (item && strcmp(item, text) == 0) {
            return i;
        }
    }
    return -1;
}

int StringList::FindNoCase(const char* text) const {
    if (!text || !text[0]) {
        return -1;
    }
    for (int i = 0; i < Count(); ++i) {
        const char* item = Item(i);
        if (item && win::_stricmp(item, text) == 0) {
            return i;
        }
    }
    return -1;
}

// Keeps the first of equal texts; later ones are removed back to front so indexes still to check
// do not shift. Worked: [a,b,a,a] loses index 3 then 2 at i 0, giving [a,b]. Returns the count
// left.
int StringList::RemoveDuplicates() {
    for (int i = 0; i < Count(); ++i) {
        const char* first = Item(i);
        for (int j = Count() - 1; j > i; --j) {
            const char* later = Item(j);
            if (first && later && strcmp(first, later) == 0) {
                Remove(j);
            }
        }
    }
    return Count();
}

StringList& StringList::operator=(const StringList& other) {
    SortedList::operator=(other);
    return *this;
}

// ----------------------------------------------------------- DynStringList

DynStringList::DynStringList() {}

DynStringList::~DynStringList() { Clear(); }

// The result lives in joinBuffer_ and is replaced by the next Join; an empty list gives an empty
// text, while an empty separator or a failed append gives null.
const char* DynStringList::Join(const char* separator) {
    if (!separator || !separator[0]) {
        return nullptr;
    }
    if (joinBuffer_.Assign("") != 0) {
        return nullptr;
    }
    for (int i = 0; i < Count(); ++i) {
        if (i > 0 && joinBuffer_.Append(separator) != 0) {
            return nullptr;
        }
        if (joinBuffer_.Append(Item(i)) != 0) {
            return nullptr;
        }
    }
    return joinBuffer_;
}

int DynStringList::Split(const char* text, const char* delimiter) {
    if (!text || !delimiter) {
        return LIB_ERR_ARGUMENT;
    }
    StringList delimiters;
    int result = delimiters.Add(delimiter);
    if (result != 0) {
        return result;
    }
    return SplitAny(text, delimiters);
}

// At each place every delimiter is tried in order, matched byte for byte; consecutive delimiters
// give empty pieces and a final piece is always added. Worked with ",": "a,,b" gives a, empty, b;
// "a," gives a, empty; an empty text gives one empty piece.
int DynStringList::SplitAny(const char* text, const StringList& delimiters) {
    if (!text) {
        return LIB_ERR_ARGUMENT;
    }
    int n = delimiters.Count();
    for (int i = 0; i < n; ++i) {
        // An empty delimiter would match everywhere without moving on.
        if (!delimiters.Item(i) || !delimiters.Item(i)[0]) {
            return LIB_ERR_ARGUMENT;
        }
    }
    String copy;
    if (copy.Assign(text) != 0) {
        return LIB_ERR_MEMORY;
    }
    const char* base = copy;
    size_t length = copy.Length();
    size_t pieceStart = 0;
    size_t pos = 0;
    String piece;
    while (pos < length) {
        bool matched = false;
        for (int i = 0; i < n; ++i) {
            const char* d = delimiters.Item(i);
            size_t dl = strlen(d);
            // A match moves pos past it, so the later delimiters of the same pass are tried at the
            // new place.
            if (pos + dl <= length && memcmp(base + pos, d, dl) == 0) {
                if (piece.AssignN(base + pieceStart, static_cast<uint32_t>(pos - pieceStart)) != 0 || Add(piece) != 0) {
                    return LIB_ERR_MEMORY;
                }
                pos += dl;
                pieceStart = pos;
                matched = true;
            }
        }
        if (!matched) {
            ++pos;
        }
    }
    if (piece.AssignN(base + pieceStart, static_cast<uint32_t>(length - pieceStart)) != 0 || Add(piece) != 0) {
        return LIB_ERR_MEMORY;
    }
    return LIB_OK;
}

// Reads texts each ended by a NUL until an empty one: a, NUL, b, NUL, NUL gives a and b. The first
// text is always added, even when empty.
int DynStringList::AddMultiString(const char* list) {
    if (!list) {
        return LIB_ERR_ARGUMENT;
    }
    const char* p = list;
    do {
        if (Add(p) != 0) {
            return LIB_ERR_MEMORY;
        }
        p += strlen(p) + 1;
    } while (*p);
    return LIB_OK;
}

// Back to front so removals do not shift items still to check.
int DynStringList::RemoveEmpty() {
    for (int i = Count() - 1; i >= 0; --i) {
        const char* item = Item(i);
        if (item && !item[0]) {
            Remove(i);
        }
    }
    return 0;
}

// Places the text by position, not in sorted order.
int DynStringList::Insert(int index, const char* text) { return PtrList::Insert(index, const_cast<char*>(text)); }

int DynStringList::Replace(int index, const char* text) { return PtrList::Replace(index, const_cast<char*>(text)); }

// The join buffer is copied too, so the result of the source's last Join is kept.
DynStringList& DynStringList::operator=(const DynStringList& other) {
    StringList::operator=(other);
    joinBuffer_ = other.joinBuffer_;
    return *this;
}

// ---------------------------------------------------------------- SyncList

SyncList::SyncList(int slots) : PtrList(slots) {}

SyncList::~SyncList() { Clear(); }

// Each SyncList operation holds this list's lock through LockHeld for its whole run.
SyncList& SyncList::Copy(const PtrList& other) {
    LockHeld held(*this);
    PtrList::Copy(other);
    return *this;
}

int SyncList::Insert(int index, void* element) {
    LockHeld held(*this);
    return PtrList::Insert(index, element);
}

int SyncList::Prepend(void* element) {
    LockHeld held(*this);
    return PtrList::Prepend(element);
}

int SyncList::Append(void* element) {
    LockHeld held(*this);
    return PtrList::Append(element);
}

int SyncList::Remove(int index) {
    LockHeld held(*this);
    return PtrList::Remove(index);
}

int SyncList::RemoveFirst() {
    LockHeld held(*this);
    return PtrList::RemoveFirst();
}

int SyncList::RemoveLast() {
    LockHeld held(*this);
    return PtrList::RemoveLast();
}

int SyncList::Clear() {
    LockHeld held(*this);
    return PtrList::Clear();
}

void* SyncList::Item(int index) {
    LockHeld held(*this);
    return PtrList::Item(index);
}

// Attaching takes a slot of the list, so it happens under the list's lock.
SyncListIterator::SyncListIterator(SyncList& list) : PtrListIterator(), sync_(&list) {
    LockHeld held(list);
    Attach(list);
}

SyncListIterator::~SyncListIterator() {
    // Releasing the copy and the slot changes the list: done under its lock.
    LockHeld held(*sync_);
    Detach();
}

// A detached iterator does nothing and takes no lock.
void SyncListIterator::Reset() {
    if (!list_) {
        return;
    }
    LockHeld held(*sync_);
    PtrListIterator::Reset();
}

// The release of the previous element, the step and the clone all happen under the list's lock.
void* SyncListIterator::Next() {
    if (!list_) {
        return nullptr;
    }
    LockHeld held(*sync_);
    return PtrListIterator::Next();
}
