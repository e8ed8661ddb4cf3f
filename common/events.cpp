// Registry of named events and their handler lists.
#include "common/events.h"

#include <cstring>
#include <new>

namespace {

// The one registry of the process. The global Event functions answer 0 while it is null.
EventRegistry* g_registry = nullptr;

// Handler addresses are stored as integer words, so list elements can be copied and freed with
// plain new and delete.
typedef uintptr_t HandlerWord;

HandlerWord WordOf(EventHandler handler) { return reinterpret_cast<HandlerWord>(handler); }

const char* KeyOf(const String& name) { return static_cast<const char*>(name); }

// The key includes the terminating NUL: the name "ab" gives a 3-byte key.
int32_t KeyLength(const String& name) { return static_cast<int32_t>(name.Length()) + 1; }

}  // namespace

EventCallbackList::EventCallbackList() : SyncList(0) {}

EventCallbackList::~EventCallbackList() {
    // Freed here, while this class's DeleteElement is still in force.
    Clear();
}

// Each list copy gets its own word. A null answer, for null input or a failed allocation, is what
// the library reports as a memory error.
void* EventCallbackList::CloneElement(void* element) {
    if (!element) return nullptr;
    return new (std::nothrow) HandlerWord(*static_cast<HandlerWord*>(element));
}

void EventCallbackList::DeleteElement(void* element) { delete static_cast<HandlerWord*>(element); }

EventEntry::EventEntry(const char* entryName) : name(entryName) {}

EventEntry::EventEntry(const EventEntry& other) : name(other.name) { handlers.Copy(other.handlers); }

EventEntry& EventEntry::operator=(const EventEntry& other) {
    if (this != &other) {
        name = other.name;
        handlers.Copy(other.handlers);
    }
    return *this;
}

EventEntry::~EventEntry() {}

EventRegistry::EventRegistry() : SyncHashTable(7, 0.75f) {}

EventRegistry::~EventRegistry() { Clear(); }

// Insert stores a copy made here, not the caller's entry. A copy whose name length, handler count
// or list status differs from the source is discarded, so a partial copy surfaces as null.
void* EventRegistry::CloneElement(void* element) {
    if (!element) return nullptr;
    const EventEntry* source = static_cast<const EventEntry*>(element);
    EventEntry* copy = new (std::nothrow) EventEntry(*source);
    if (!copy) return nullptr;
    if (copy->name.Length() != source->name.Length() || copy->handlers.GetStatus() != 0 ||
        copy->handlers.Count() != source->handlers.Count()) {
        delete copy;
        return nullptr;
    }
    return copy;
}

void EventRegistry::DeleteElement(void* element) { delete static_cast<EventEntry*>(element); }

int EventRegistry::Register(const String& name) {
    // A temporary entry with no handlers; the table keeps its clone.
    EventEntry entry(KeyOf(name));
    int result = Insert(&entry, KeyOf(name), KeyLength(name));
    // 4 is the library's code for a key already present, so registering an existing event counts
    // as success.
    return result == 4 ? 0 : result;
}

int EventRegistry::AddHandler(const String& name, EventHandler handler) {
    // Registering first means adding a handler to an unknown event creates that event. A handler
    // added twice is appended twice and runs twice.
    int result = Register(name);
    if (result != 0) return result;
    // The table stays locked from Find to Append, so the entry cannot be deleted between the two
    // calls.
    Lock();
    EventEntry* entry = static_cast<EventEntry*>(Find(KeyOf(name), KeyLength(name)));
    if (entry) {
        HandlerWord word = WordOf(handler);
        entry->handlers.Append(&word);
        result = 0;
    } else {
        result = 1;
    }
    Unlock();
    return result;
}

int EventRegistry::RemoveHandler(const String& name, EventHandler handler) {
    // Removing from an unknown event registers it and finds nothing to remove.
    int result = Register(name);
    if (result != 0) return result;
    Lock();
    EventEntry* entry = static_cast<EventEntry*>(Find(KeyOf(name), KeyLength(name)));
    if (entry) {
        EventCallbackList& list = entry->handlers;
        list.Lock();
        int i = 0;
        // Every copy of the handler is removed. i advances only when nothing was removed, because
        // a removal leaves the following item at i.
        while (i < list.Count()) {
            HandlerWord* word = static_cast<HandlerWord*>(list.Item(i));
            if (word && *word == WordOf(handler))
                list.Remove(i);
            else
                ++i;
        }
        list.Unlock();
        result = 0;
    } else {
        result = 1;
    }
    Unlock();
    return result;
}

// Answers 0 even for an unregistered name. Handlers run in list order while both the table lock
// and the list lock are held, and each handler receives the caller's own String.
int EventRegistry::Raise(const String& name, int32_t argument) {
    Lock();
    EventEntry* entry = static_cast<EventEntry*>(Find(KeyOf(name), KeyLength(name)));
    if (entry) {
        EventCallbackList& list = entry->handlers;
        list.Lock();
        for (int i = 0; i < list.Count(); ++i) {
            HandlerWord* word = static_cast<HandlerWord*>(list.Item(i));
            EventHandler handler = word ? reinterpret_cast<EventHandler>(*word) : nullptr;
            if (handler) handler(&name, argument);
        }
        list.Unlock();
    }
    Unlock();
    return 0;
}

int EventRegistry::HandlerCount(const String& name) {
    Lock();
    EventEntry* entry = static_cast<EventEntry*>(Find(KeyOf(name), KeyLength(name)));
    int count = entry ? entry->handlers.Count() : 0;
    Unlock();
    return count;
}

int EventRegistryCreate() {
    // A second call keeps the first registry and still answers 1.
    if (!g_registry) g_registry = new (std::nothrow) EventRegistry();
    return g_registry ? 1 : 0;
}

void EventRegistryDelete() {
    delete g_registry;
    g_registry = nullptr;
}

EventRegistry* EventRegistryGet() { return g_registry; }

int EventRegister(const String& name) { return g_registry && g_registry->Register(name) == 0 ? 1 : 0; }

int EventAddHandler(const String& name, EventHandler handler) {
    return g_registry && g_registry->AddHandler(name, handler) == 0 ? 1 : 0;
}

int EventRemoveHandler(const String& name, EventHandler handler) {
    return g_registry && g_registry->RemoveHandler(name, handler) == 0 ? 1 : 0;
}

int EventRaise(const String& name, int32_t argument) {
    // Answers 1 whenever a registry exists, whether or not the event or any handler does.
    if (!g_registry) return 0;
    g_registry->Raise(name, argument);
    return 1;
}

EventData::EventData() : code(0) {}

EventData::EventData(const char* value) : code(0), text(value) {}

EventData::EventData(const uint8_t* bytes, int32_t count) : code(0) { SetBytes(0, bytes, count); }

EventData::EventData(int32_t dataCode, const uint8_t* bytes, int32_t count) : code(0) {
    SetBytes(dataCode, bytes, count);
}

EventData::EventData(int32_t dataCode, const char* value) : code(dataCode), text(value) {}

int EventData::SetBytes(int32_t dataCode, const uint8_t* bytes, int32_t count) {
    code = dataCode;
    text.Assign("");
    // Null bytes or a count of 0 or less leave the text empty. Three bytes give six hex
    // characters.
    if (bytes && count > 0) text.SetHex(bytes, static_cast<uint32_t>(count));
    return 0;
}

int EventData::SetText(int32_t dataCode, const char* value) {
    code = dataCode;
    text.Assign(value);
    return 0;
}

int EventData::GetText(int32_t* outCode, String& outText) const {
    if (outCode) *outCode = code;
    outText = text;
    return 0;
}

int EventData::GetBytes(int32_t* outCode, uint8_t* buffer, int32_t size, int32_t* count) const {
    // The byte count is half the text length, so a 6-character text holds 3 bytes. The count is
    // reported even on failure, so a caller can size its buffer from a first call.
    int32_t n = static_cast<int32_t>(text.Length() / 2);
    if (outCode) *outCode = code;
    if (count) *count = n;
    if (size < n || (!buffer && n > 0)) return 1;
    if (n > 0 && text.GetHex(buffer, static_cast<uint32_t>(n)) != 0) return 1;
    return 0;
}
