// Sequence containers: a growable array of fixed-size elements, the list of
// element pointers with live iterators, the sorted list, the owned string
// lists and the self-locking list.
#pragma once

#include <cstdint>

#include "common/baseobject.h"
#include "common/strings.h"
#include "common/threads.h"

// Growable array of fixed-size elements stored by value.
class DynArray {
public:
    DynArray(int32_t elementSize, int32_t capacity, float growthFactor);
    DynArray(const DynArray& other);
    ~DynArray();

    int32_t Count() const { return count_; }
    int32_t Capacity() const { return capacity_; }
    void* Item(int32_t index) const;
    // 1 when the storage now holds that many elements, 0 when allocation failed.
    int Reserve(int32_t capacity);
    int Insert(int32_t index, const void* element);
    int Remove(int32_t index);
    int Swap(int32_t a, int32_t b);
    DynArray& operator=(const DynArray& other);
    void Free();
    int Zero();

private:
    int Grow();

    char* data_;
    int32_t elementSize_;
    float growthFactor_;
    int32_t capacity_;
    int32_t count_;
};

class PtrListIterator;

// Ordered list of element pointers. CloneElement gives the pointer to store
// for an element, DeleteElement releases a stored one; the base stores the
// caller's pointers and never frees them.
class PtrList : public BaseObject {
public:
    PtrList();
    explicit PtrList(int slots);
    ~PtrList() override;
    PtrList(const PtrList&) = delete;

    virtual void* CloneElement(void* element);
    virtual void DeleteElement(void* element);

    int InitIterators(int n);
    int Insert(int index, void* element);
    int Prepend(void* element);
    int Append(void* element);
    int Replace(int index, void* element);
    int Remove(int index);
    int RemoveFirst();
    int RemoveLast();
    int Clear();
    int Count() const { return elements_.Count(); }
    int Length() const { return elements_.Count(); }
    void* Item(int index) const;
    PtrList& operator=(const PtrList& other);
    PtrList& Copy(const PtrList& other);

    int GetStatus() const { return status_.Get(); }
    int32_t Capacity() const { return elements_.Capacity(); }

protected:
    Status status_;

private:
    friend class PtrListIterator;
    void FreeIterators();

    PtrListIterator** iterators_;
    int32_t iteratorSlots_;
    DynArray elements_;
};

// Walks a PtrList through one of its iterator slots; hands out the list's
// CloneElement copy of each element, owned until the next step.
class PtrListIterator : public BaseObject {
public:
    PtrListIterator();
    explicit PtrListIterator(PtrList& list);
    ~PtrListIterator() override;
    PtrListIterator(const PtrListIterator&) = delete;

    void Attach(PtrList& list);
    PtrListIterator& operator=(const PtrListIterator& other);
    void* Next();
    void Reset();

    int GetStatus() const { return status_.Get(); }
    int Position() const { return position_; }

protected:
    // Releases the current copy and the slot, leaving the iterator detached.
    void Detach();

    Status status_;
    PtrList* list_;

private:
    friend class PtrList;
    int32_t position_;
    int32_t slot_;
    void* current_;
};

// Compare function: the new element first, then a stored one.
typedef int (*ElementCompare)(const void* element, const void* stored);

class SortedList : public PtrList {
public:
    SortedList(ElementCompare compare, int slots);
    ~SortedList() override;

    int InsertSorted(void* element);
    int BinaryInsert(void* element);
    SortedList& operator=(const SortedList& other);

protected:
    ElementCompare compare_;
};

// strcmp order of two texts; 0 when either is null.
int CompareTexts(const void* a, const void* b);

// Owned copies of NUL-terminated texts in the order added.
// The elements of the text containers (StringList, StringMap): a copy of a
// NUL-terminated text (null for null or when memory runs out), and its
// deletion.
void* CloneTextElement(void* element);
void DeleteTextElement(void* element);

class StringList : public SortedList {
public:
    StringList();
    ~StringList() override;

    void* CloneElement(void* element) override;
    void DeleteElement(void* element) override;

    int Add(const char* text);
    int AddNonNull(const char* text);
    const char* Item(int index) const;
    int Find(const char* text) const;
    int FindNoCase(const char* text) const;
    int RemoveDuplicates();
    StringList& operator=(const StringList& other);
};

// StringList with a join buffer and splitting.
class DynStringList : public StringList {
public:
    DynStringList();
    ~DynStringList() override;

    const char* Join(const char* separator);
    int Split(const char* text, const char* delimiter);
    int SplitAny(const char* text, const StringList& delimiters);
    int AddMultiString(const char* list);
    int RemoveEmpty();
    int Insert(int index, const char* text);
    int Replace(int index, const char* text);
    DynStringList& operator=(const DynStringList& other);

private:
    String joinBuffer_;
};

// PtrList that locks itself around every operation.
class SyncList : public PtrList, public Lockable {
public:
    explicit SyncList(int slots);
    ~SyncList() override;

    SyncList& Copy(const PtrList& other);
    int Insert(int index, void* element);
    int Prepend(void* element);
    int Append(void* element);
    int Remove(int index);
    int RemoveFirst();
    int RemoveLast();
    int Clear();
    void* Item(int index);
};

class SyncListIterator : public PtrListIterator {
public:
    explicit SyncListIterator(SyncList& list);
    ~SyncListIterator() override;

    void Reset();
    void* Next();

private:
    SyncList* sync_;
};
