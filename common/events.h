// Process-wide registry of named events with handler lists, and the record
// that may be carried with events.
#pragma once

#include <cstdint>

#include "common/hashtable.h"
#include "common/lists.h"
#include "common/strings.h"

// A handler gets the event's name (the String passed to the raise call) and
// one 32-bit argument; its result is ignored.
typedef int (*EventHandler)(const String* name, int32_t argument);

// Handler list: each element is one heap-allocated pointer-sized word holding
// a handler's address.
class EventCallbackList : public SyncList {
public:
    EventCallbackList();
    ~EventCallbackList() override;

    void* CloneElement(void* element) override;
    void DeleteElement(void* element) override;
};

class EventEntry {
public:
    explicit EventEntry(const char* name);
    EventEntry(const EventEntry& other);
    EventEntry& operator=(const EventEntry& other);
    ~EventEntry();

    String name;
    EventCallbackList handlers;
};

// Event name (its bytes with the NUL) -> owned EventEntry.
class EventRegistry : public SyncHashTable {
public:
    EventRegistry();
    ~EventRegistry() override;

    void* CloneElement(void* element) override;
    void DeleteElement(void* element) override;

    int Register(const String& name);
    int AddHandler(const String& name, EventHandler handler);
    int RemoveHandler(const String& name, EventHandler handler);
    int Raise(const String& name, int32_t argument);
    // Handlers of an event in list order, for inspection; 0 when not registered.
    int HandlerCount(const String& name);
};

// Registry made by LibraryStart (null when not running).
int EventRegistryCreate();
void EventRegistryDelete();
EventRegistry* EventRegistryGet();

// Global forms: 0 when there is no registry.
int EventRegister(const String& name);
int EventAddHandler(const String& name, EventHandler handler);
int EventRemoveHandler(const String& name, EventHandler handler);
int EventRaise(const String& name, int32_t argument);

// A code and a text (a plain text, or bytes as two upper-case hex digits each).
class EventData {
public:
    EventData();
    explicit EventData(const char* text);
    EventData(const uint8_t* bytes, int32_t count);
    EventData(int32_t code, const uint8_t* bytes, int32_t count);
    EventData(int32_t code, const char* text);

    int SetBytes(int32_t code, const uint8_t* bytes, int32_t count);
    int SetText(int32_t code, const char* text);
    int GetText(int32_t* code, String& text) const;
    // 1 when size is below the byte count (nothing decoded), else 0.
    int GetBytes(int32_t* code, uint8_t* buffer, int32_t size, int32_t* count) const;

    int32_t code;
    String text;
};
