#include "common/xml.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <string>
#include <unordered_set>
#include <vector>

#include <QtCore/QByteArray>
#include <QtCore/QString>
#include <QtCore5Compat/QXmlDefaultHandler>
#include <QtCore5Compat/QXmlInputSource>
#include <QtCore5Compat/QXmlSimpleReader>

#include "common/strings.h"
#include "common/threads.h"
#include "platform/fastpaths.h"
#include "platform/wincrt.h"

namespace {

// The SAX reader recurses once per open element, so outside input nested
// deeper than this is refused before it can exhaust a thread's stack (the
// reader needs well below 1 KiB per level). This system's files nest about
// six levels deep.
const size_t kMaxDepth = 256;

bool IsBlank(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// memcmp(a, b, n) == 0 for the short names and texts compared here, without
// a library call.
inline bool SameBytes(const char* a, const char* b, size_t n) {
    for (size_t i = 0; i < n; ++i)
        if (a[i] != b[i]) return false;
    return true;
}

// The value of every node whose value is empty; never written or freed.
char kEmptyValue[1] = {'\0'};

// A node's own copy of n bytes of text; the empty value for no bytes or
// when no memory is left.
char* NewValue(const char* text, size_t n) {
    if (n == 0) return kEmptyValue;
    char* value = static_cast<char*>(std::malloc(n + 1));
    if (!value) return kEmptyValue;
    std::memcpy(value, text, n);
    value[n] = '\0';
    return value;
}

void FreeValue(char* value) {
    if (value != kEmptyValue) std::free(value);
}

// Element names come from one pool for all trees, since a document repeats
// a few names very many times. Pooled names live as long as the process, so
// the pool is bounded; names beyond it are copied like texts.
const size_t kPoolNames = 4096;
const size_t kPoolNameLength = 64;

// PooledName of a name of n bytes, from the pool itself.
char* PooledNameLocked(const char* name, size_t n) {
    static std::mutex* mutex = new std::mutex;
    static std::unordered_set<std::string>* names = new std::unordered_set<std::string>;
    std::lock_guard<std::mutex> lock(*mutex);
    try {
        std::string key(name, n);
        auto found = names->find(key);
        if (found == names->end()) {
            if (names->size() >= kPoolNames) return nullptr;
            found = names->insert(std::move(key)).first;
        }
        return const_cast<char*>(found->c_str());
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

// The pooled copy of the name of n bytes; null when it is not pooled.
char* PooledName(const char* name, size_t n) {
    if (n == 0 || n > kPoolNameLength) return nullptr;
    // Names met lately on this thread, by a hash of the name: a document
    // repeats a few names, and a pooled name never goes, so its entry stays
    // right for the life of the process.
    constexpr size_t kRecent = 64;
    struct Recent {
        char* name;
        size_t length;
    };
    static thread_local Recent recent[kRecent];
    size_t slot =
        (n * 31u + static_cast<unsigned char>(name[0]) * 7u + static_cast<unsigned char>(name[n - 1])) % kRecent;
    Recent& hit = recent[slot];
    if (hit.name && hit.length == n && SameBytes(hit.name, name, n)) return hit.name;
    char* pooled = PooledNameLocked(name, n);
    if (pooled) hit = Recent{pooled, n};
    return pooled;
}

// A node, or null when the node or its value cannot be made.
XmlNode* MakeNode(XmlNodeKind kind, const char* value) {
    XmlNode* node = new (std::nothrow) XmlNode(kind, value);
    if (node && value && *value && !*node->Value()) {
        delete node;
        node = nullptr;
    }
    return node;
}

// Lines gathered for the output: handed over in chunks of whole lines, since
// a write per line costs a system call per line on a file.
class LineWriter {
public:
    explicit LineWriter(XmlOutput& output) : output_(output), used_(0) { buffer_.resize(kChunk + 256); }

    // depth tabs, then the text (escaped for texts) between before and after
    // (a few characters each).
    template <size_t kBefore, size_t kAfter>
    int32_t Line(int32_t depth, const char (&before)[kBefore], const char* text, size_t n, const char (&after)[kAfter],
                 bool escape) {
        const size_t tabs = depth > 0 ? static_cast<size_t>(depth) : 0;
        // Room for the longest line these can make: every character escaped.
        const size_t most = tabs + kBefore + kAfter + (escape ? 5 * n : n);
        if (used_ + most + 1 > buffer_.size()) buffer_.resize(used_ + most + 1);
        char* p = buffer_.data() + used_;
        std::memset(p, '\t', tabs);
        p += tabs;
        std::memcpy(p, before, kBefore - 1);
        p += kBefore - 1;
        if (!escape) {
            std::memcpy(p, text, n);
            p += n;
        } else {
            // Runs without a character to escape go whole.
            for (size_t i = 0;;) {
                const size_t next = NextToEscape(text, i, n);
                std::memcpy(p, text + i, next - i);
                p += next - i;
                if (next == n) break;
                const char c = text[next];
                const char* entity = c == '&' ? "&amp;" : c == '<' ? "&lt;" : "&gt;";
                for (; *entity; ++entity) *p++ = *entity;
                i = next + 1;
            }
        }
        std::memcpy(p, after, kAfter - 1);
        p += kAfter - 1;
        used_ = static_cast<size_t>(p - buffer_.data());
        return used_ >= kChunk ? Flush() : 0;
    }

    // Index of the first '&', '<' or '>' of the n bytes of text from i on;
    // n when none.
    static size_t NextToEscape(const char* text, size_t i, size_t n) {
        typedef unsigned char Bytes __attribute__((vector_size(16)));
        typedef uint64_t Words __attribute__((vector_size(16)));
        for (; n - i >= 16; i += 16) {
            Bytes v;
            std::memcpy(&v, text + i, sizeof v);
            const auto marked = (v == '&') | (v == '<') | (v == '>');
            Words words;
            std::memcpy(&words, &marked, sizeof words);
            if ((words[0] | words[1]) != 0) break;
        }
        for (; i < n; ++i)
            if (text[i] == '&' || text[i] == '<' || text[i] == '>') return i;
        return n;
    }

    int32_t Flush() {
        if (used_ == 0) return 0;
        buffer_[used_] = '\0';
        const size_t length = used_;
        used_ = 0;
        return output_.WriteBytes(buffer_.data(), length);
    }

private:
    static const size_t kChunk = 64 * 1024;
    XmlOutput& output_;
    std::vector<char> buffer_;
    size_t used_;
};

}  // namespace

// ---------------------------------------------------------------------------
// Arena

// Blocks holding the nodes and texts of one parse. live_ counts the nodes not
// yet destroyed plus a large bias while the builder may still make nodes, so
// the count cannot reach zero before the builder is done; the blocks go with
// the last node after that. Nodes are made on the builder's thread only;
// they may be destroyed on any thread.
class XmlArena {
public:
    // An arena whose first block holds about hint bytes; null when no memory.
    static XmlArena* Create(size_t hint) {
        XmlArena* arena = new (std::nothrow) XmlArena;
        if (arena) arena->nextBlock_ = hint < kLeastBlock ? kLeastBlock : hint > kMostBlock ? kMostBlock : hint;
        return arena;
    }

    // Memory for a node of size bytes after the prefix naming this arena;
    // null when no memory is left.
    void* NodeMemory(size_t size) {
        char* memory = Take(sizeof(XmlArena*) + size);
        if (!memory) return nullptr;
        *reinterpret_cast<XmlArena**>(memory) = this;
        ++made_;
        return memory + sizeof(XmlArena*);
    }

    // Room for n bytes and a NUL; null when no memory is left.
    char* TextRoom(size_t n) {
        if (static_cast<size_t>(end_ - next_) <= n && !NewBlock(n + 1)) return nullptr;
        char* text = next_;
        next_ += n + 1;
        return text;
    }

    // The builder makes no more nodes: the count becomes exact.
    void Seal() {
        const int64_t delta = made_ - kBias;
        if (live_.fetch_add(delta, std::memory_order_acq_rel) + delta == 0) delete this;
    }

    // count nodes of this arena were destroyed.
    void Release(int64_t count) {
        if (live_.fetch_sub(count, std::memory_order_acq_rel) == count) delete this;
    }

private:
    static constexpr int64_t kBias = int64_t(1) << 62;
    static constexpr size_t kLeastBlock = 4096;
    static constexpr size_t kMostBlock = size_t(16) << 20;

    struct Block {
        Block* next;
        // Keeps the memory after the header aligned for any node.
        alignas(alignof(std::max_align_t)) char memory[1];
    };

    XmlArena() : live_(kBias), made_(0), blocks_(nullptr), next_(nullptr), end_(nullptr), nextBlock_(kLeastBlock) {}

    ~XmlArena() {
        while (blocks_) {
            Block* next = blocks_->next;
            std::free(blocks_);
            blocks_ = next;
        }
    }

    // size bytes aligned for a pointer.
    char* Take(size_t size) {
        const size_t align = alignof(XmlArena*);
        char* at = reinterpret_cast<char*>((reinterpret_cast<uintptr_t>(next_) + align - 1) & ~(uintptr_t(align) - 1));
        if (!next_ || at > end_ || static_cast<size_t>(end_ - at) < size) {
            if (!NewBlock(size)) return nullptr;
            at = next_;
        }
        next_ = at + size;
        return at;
    }

    // A block of room for at least least bytes, each one twice the size of
    // the one before up to a bound.
    bool NewBlock(size_t least) {
        size_t size = nextBlock_ > least ? nextBlock_ : least;
        Block* block = static_cast<Block*>(std::malloc(offsetof(Block, memory) + size));
        if (!block) return false;
        block->next = blocks_;
        blocks_ = block;
        next_ = block->memory;
        end_ = block->memory + size;
        if (nextBlock_ < kMostBlock) nextBlock_ *= 2;
        return true;
    }

    std::atomic<int64_t> live_;
    int64_t made_;
    Block* blocks_;
    char* next_;
    char* end_;
    size_t nextBlock_;
};

// ---------------------------------------------------------------------------
// Outputs

XmlOutput::~XmlOutput() = default;

int32_t XmlOutput::WriteBytes(const char* text, size_t) { return Write(text); }

XmlFileOutput::XmlFileOutput(int32_t descriptor) : descriptor_(descriptor) {}

XmlFileOutput::~XmlFileOutput() { descriptor_ = -1; }

int32_t XmlFileOutput::Write(const char* text) { return text ? WriteBytes(text, std::strlen(text)) : 0; }

int32_t XmlFileOutput::WriteBytes(const char* text, size_t length) {
    if (!text) return 0;
    size_t left = length;
    while (left > 0) {
        unsigned int chunk = left > 0x40000000u ? 0x40000000u : static_cast<unsigned int>(left);
        int n = win::_write(descriptor_, text, chunk);
        if (n <= 0) return 2;
        text += n;
        left -= static_cast<size_t>(n);
    }
    return 0;
}

// ---------------------------------------------------------------------------
// Nodes

// Every node's memory starts after a prefix naming its arena (null for the
// heap); a heap block keeps the node aligned as the heap would.
namespace {
constexpr size_t kHeapPrefix = alignof(std::max_align_t) > sizeof(XmlArena*) ? alignof(std::max_align_t)
                                                                             : sizeof(XmlArena*);
}  // namespace

void* XmlNode::operator new(size_t size) {
    void* memory = operator new(size, std::nothrow);
    if (!memory) throw std::bad_alloc();
    return memory;
}

void* XmlNode::operator new(size_t size, const std::nothrow_t&) noexcept {
    char* block = static_cast<char*>(std::malloc(kHeapPrefix + size));
    if (!block) return nullptr;
    char* memory = block + kHeapPrefix;
    reinterpret_cast<XmlArena**>(memory)[-1] = nullptr;
    return memory;
}

void* XmlNode::operator new(size_t size, XmlArena& arena) noexcept { return arena.NodeMemory(size); }

void XmlNode::operator delete(void* memory) noexcept {
    if (!memory) return;
    XmlArena* arena = reinterpret_cast<XmlArena**>(memory)[-1];
    if (arena)
        arena->Release(1);
    else
        std::free(static_cast<char*>(memory) - kHeapPrefix);
}

void XmlNode::operator delete(void* memory, const std::nothrow_t&) noexcept { operator delete(memory); }

void XmlNode::operator delete(void* memory, XmlArena&) noexcept { operator delete(memory); }

XmlArena* XmlNode::ArenaOf(const XmlNode* node) { return reinterpret_cast<XmlArena* const*>(node)[-1]; }

XmlNode::XmlNode(XmlNodeKind kind, char* value, size_t length, XmlArena&)
    : kind_(kind),
      sharedValue_(true),
      length_(0),
      parent_(nullptr),
      firstChild_(nullptr),
      nextSibling_(nullptr),
      value_(value) {
    SetLength(length);
}

XmlNode::XmlNode(XmlNodeKind kind, const char* value)
    : kind_(kind),
      sharedValue_(false),
      length_(0),
      parent_(nullptr),
      firstChild_(nullptr),
      nextSibling_(nullptr),
      value_(kEmptyValue) {
    const size_t n = value ? std::strlen(value) : 0;
    if (kind == XmlNodeKind::Element && value) {
        if (char* pooled = PooledName(value, n)) {
            value_ = pooled;
            sharedValue_ = true;
            SetLength(n);
            return;
        }
    }
    value_ = NewValue(value, n);
    SetLength(value_ == kEmptyValue ? 0 : n);
}

void XmlNode::SetLength(size_t length) { length_ = length < kLongValue ? static_cast<uint32_t>(length) : kLongValue; }

size_t XmlNode::LongValueLength() const { return std::strlen(value_); }

XmlNode::~XmlNode() {
    // Owned nodes are collected on a stack linked through their parent field
    // (which owns nothing) and deleted one at a time with their links cut, so
    // no depth or length of a tree recurses.
    // A node's first child is taken before its next sibling, so the walk goes
    // in document order, the order of a parsed tree in its arena. Arena nodes
    // are handed back to their arena a run at a time, with one count for the
    // run, instead of one by one.
    XmlNode* stack = nullptr;
    auto push = [&stack](XmlNode* node) {
        if (node) {
            node->parent_ = stack;
            stack = node;
        }
    };
    push(nextSibling_);
    push(firstChild_);
    firstChild_ = nullptr;
    nextSibling_ = nullptr;
    XmlArena* run = nullptr;
    int64_t runLength = 0;
    while (stack) {
        XmlNode* node = stack;
        stack = node->parent_;
        push(node->nextSibling_);
        push(node->firstChild_);
        node->firstChild_ = nullptr;
        node->nextSibling_ = nullptr;
        node->parent_ = nullptr;
        XmlArena* arena = ArenaOf(node);
        if (!arena) {
            delete node;
            continue;
        }
        node->~XmlNode();
        if (arena != run) {
            if (run) run->Release(runLength);
            run = arena;
            runLength = 0;
        }
        ++runLength;
    }
    if (run) run->Release(runLength);
    if (!sharedValue_) FreeValue(value_);
    value_ = kEmptyValue;
    sharedValue_ = false;
    length_ = 0;
}

void XmlNode::SetValue(const char* text) {
    // The old value is freed only once the new one is made: the text may lie
    // within it. A value that cannot be made leaves the old one.
    const size_t n = text ? std::strlen(text) : 0;
    char* value = NewValue(text, n);
    if (value == kEmptyValue && n) return;
    if (!sharedValue_) FreeValue(value_);
    value_ = value;
    sharedValue_ = false;
    SetLength(n);
}

const char* XmlNode::Value(const XmlNode* node) { return node ? node->Value() : nullptr; }

XmlNodeKind XmlNode::Kind(const XmlNode* node) { return node ? node->kind_ : XmlNodeKind::None; }

bool XmlNode::IsElement(const XmlNode* node) { return node && node->IsElement(); }

bool XmlNode::IsText(const XmlNode* node) { return node && node->IsText(); }

XmlNode* XmlNode::Parent(const XmlNode* node) { return node ? node->parent_ : nullptr; }

XmlNode* XmlNode::FirstChild(const XmlNode* node) { return node ? node->firstChild_ : nullptr; }

XmlNode* XmlNode::NextSibling(const XmlNode* node) { return node ? node->nextSibling_ : nullptr; }

XmlNode* XmlNode::Find(const XmlNode* node, const char* path) { return node ? node->Find(path) : nullptr; }

XmlNode* XmlNode::Find(const char* path) const {
    if (!path) return nullptr;
    if (!*path) return const_cast<XmlNode*>(this);
    // Names between runs of '/', each looked up under the node the one before
    // found.
    const XmlNode* node = this;
    for (const char* name = path; node;) {
        while (*name == '/') ++name;
        if (!*name) break;
        const char* end = name;
        while (*end && *end != '/') ++end;
        node = node->FindChild(name, static_cast<size_t>(end - name));
        name = end;
    }
    return const_cast<XmlNode*>(node);
}

XmlNode* XmlNode::FindChild(const char* name, size_t n) const {
    if (n == 1 && name[0] == '*') return firstChild_;
    for (XmlNode* child = firstChild_; child; child = child->nextSibling_)
        if (child->ValueLength() == n && SameBytes(child->value_, name, n)) return child;
    return nullptr;
}

XmlNode* XmlNode::FindOrCreate(const char* name) {
    if (!name) return nullptr;
    XmlNode* found = Find(name);
    return found ? found : AppendNew(XmlNodeKind::Element, name);
}

XmlNode* XmlNode::AppendNew(XmlNodeKind kind, const char* value) {
    XmlNode* node = MakeNode(kind, value);
    if (node && !AppendChild(node)) {
        delete node;
        node = nullptr;
    }
    return node;
}

namespace {

// True when the node may be linked into a tree without a second owner: it
// has no parent and no later sibling, and is not the node linked to.
bool IsFreeFor(const XmlNode* node, const XmlNode* at) {
    return node != at && !XmlNode::Parent(node) && !XmlNode::NextSibling(node);
}

}  // namespace

XmlNode* XmlNode::AppendChild(XmlNode* node) {
    if (!node || !IsFreeFor(node, this)) return nullptr;
    node->parent_ = this;
    if (!firstChild_) {
        firstChild_ = node;
    } else {
        XmlNode* last = firstChild_;
        while (last->nextSibling_) last = last->nextSibling_;
        last->nextSibling_ = node;
    }
    return node;
}

XmlNode* XmlNode::InsertNewAfter(XmlNodeKind kind, const char* value) {
    XmlNode* node = MakeNode(kind, value);
    if (node && !InsertAfter(node)) {
        delete node;
        node = nullptr;
    }
    return node;
}

XmlNode* XmlNode::InsertAfter(XmlNode* node) {
    if (!node || !IsFreeFor(node, this)) return nullptr;
    node->parent_ = parent_;
    node->nextSibling_ = nextSibling_;
    nextSibling_ = node;
    return node;
}

XmlNode* XmlNode::Detach() {
    if (!parent_) return this;
    XmlNode** link = &parent_->firstChild_;
    while (*link && *link != this) link = &(*link)->nextSibling_;
    if (!*link) return nullptr;
    *link = nextSibling_;
    parent_ = nullptr;
    nextSibling_ = nullptr;
    return this;
}

XmlNode* XmlNode::Clone() const {
    XmlNode* root = MakeNode(kind_, value_);
    if (!root) return nullptr;
    // Walk the source subtree depth first without recursion, building the copy
    // in step: `copy` is the counterpart of `source`.
    const XmlNode* source = this;
    XmlNode* copy = root;
    for (;;) {
        if (source->firstChild_) {
            source = source->firstChild_;
            XmlNode* node = MakeNode(source->kind_, source->value_);
            if (!node) {
                delete root;
                return nullptr;
            }
            node->parent_ = copy;
            copy->firstChild_ = node;
            copy = node;
            continue;
        }
        while (source != this && !source->nextSibling_) {
            source = source->parent_;
            copy = copy->parent_;
        }
        if (source == this) return root;
        source = source->nextSibling_;
        XmlNode* node = MakeNode(source->kind_, source->value_);
        if (!node) {
            delete root;
            return nullptr;
        }
        node->parent_ = copy->parent_;
        copy->nextSibling_ = node;
        copy = node;
    }
}

int XmlNode::IndexChildren(XmlNodeIndex& index, const char* keyPath, XmlNode* target) {
    int result = 0;
    for (XmlNode* child = firstChild_; child; child = child->nextSibling_) {
        XmlNode* keyNode = child->Find(keyPath);
        if (!keyNode) {
            result = 4;
            continue;
        }
        int inserted = index.Insert(keyNode->Value(), target ? target : child);
        if (inserted == LIB_ERR_MEMORY) return 3;
        if (inserted == LIB_ERR_EXISTS) result = 5;
    }
    return result;
}

void XmlNode::TrimLeft() {
    XmlString value(value_);
    if (value.Length() != std::strlen(value_)) return;  // no copy to trim
    value.TrimLeft();
    SetValue(value);
}

void XmlNode::TrimRight() {
    XmlString value(value_);
    if (value.Length() != std::strlen(value_)) return;  // no copy to trim
    value.TrimRight();
    SetValue(value);
}

int XmlNode::AppendText(const char* text) {
    if (!BaseObject::IsValid(this)) return 3;
    if (!text) return 6;
    String scratch(value_);
    if (scratch.Append(text) != 0) return 3;
    const char* joined = scratch;
    if (!joined) joined = "";
    const size_t n = std::strlen(joined);
    char* value = NewValue(joined, n);
    if (value == kEmptyValue && n) return 3;
    if (!sharedValue_) FreeValue(value_);
    value_ = value;
    sharedValue_ = false;
    SetLength(n);
    return 0;
}

int32_t XmlNode::Write(const XmlNode* node, XmlOutput& output, int32_t depth) {
    return node ? node->Write(output, depth) : 4;
}

int32_t XmlNode::Write(XmlOutput& output, int32_t depth) const {
    LineWriter writer(output);
    int32_t result;
    if (kind_ != XmlNodeKind::Element) {
        if ((result = writer.Line(depth, "", value_, ValueLength(), "\n", true)) != 0) return result;
        return writer.Flush();
    }
    // Depth-first walk without recursion; the first failed write ends it.
    const XmlNode* node = this;
    int32_t level = depth;
    for (;;) {
        if (node->kind_ == XmlNodeKind::Element) {
            if ((result = writer.Line(level, "<", node->value_, node->ValueLength(), ">\n", false)) != 0) return result;
            if (node->firstChild_) {
                node = node->firstChild_;
                ++level;
                continue;
            }
            result = writer.Line(level, "</", node->value_, node->ValueLength(), ">\n", false);
        } else {
            result = writer.Line(level, "", node->value_, node->ValueLength(), "\n", true);
        }
        if (result != 0) return result;
        // Climb until a later sibling is found, closing each element left.
        for (;;) {
            if (node == this) return writer.Flush();
            if (node->nextSibling_) {
                node = node->nextSibling_;
                break;
            }
            node = node->parent_;
            --level;
            if ((result = writer.Line(level, "</", node->value_, node->ValueLength(), ">\n", false)) != 0)
                return result;
        }
    }
}

// ---------------------------------------------------------------------------
// Index

XmlNodeIndex::XmlNodeIndex(int32_t bucketCount, float maxLoad) : HashTable(bucketCount, maxLoad) {}

XmlNodeIndex::~XmlNodeIndex() { Clear(); }

void* XmlNodeIndex::CloneElement(void* element) { return element; }

void XmlNodeIndex::DeleteElement(void*) {}

int XmlNodeIndex::Insert(const char* key, XmlNode* node) {
    if (!key || !node) return LIB_ERR_ARGUMENT;
    return HashTable::Insert(node, key, static_cast<int32_t>(std::strlen(key) + 1));
}

int XmlNodeIndex::Replace(const char* key, XmlNode* node) {
    if (!key || !node) return LIB_ERR_ARGUMENT;
    return HashTable::Replace(node, key, static_cast<int32_t>(std::strlen(key) + 1));
}

int XmlNodeIndex::Remove(const char* key) {
    if (!key) return LIB_ERR_ARGUMENT;
    return HashTable::Remove(key, static_cast<int32_t>(std::strlen(key) + 1));
}

XmlNode* XmlNodeIndex::Lookup(const char* key) const {
    if (!key) return nullptr;
    return static_cast<XmlNode*>(HashTable::Find(key, static_cast<int32_t>(std::strlen(key) + 1)));
}

// ---------------------------------------------------------------------------
// Tree builder

// Receives the SAX reader's events and builds the tree under a document node.
// Element and text nodes and their texts come from the builder's arena.
class XmlTreeBuilder : public QXmlDefaultHandler {
public:
    // hint: about how many bytes of XML text the tree is built from.
    explicit XmlTreeBuilder(size_t hint = 0);
    ~XmlTreeBuilder() override;

    bool startElement(const QString& namespaceURI, const QString& localName, const QString& qName,
                      const QXmlAttributes& attributes) override;
    bool endElement(const QString& namespaceURI, const QString& localName, const QString& qName) override;
    bool characters(const QString& text) override;
    bool warning(const QXmlParseException& exception) override;
    bool error(const QXmlParseException& exception) override;
    bool fatalError(const QXmlParseException& exception) override;

    int32_t Status() const { return status_; }
    bool ResetStatus() {
        status_ = 0;
        return true;
    }
    void Fail() { status_ = 1; }
    // Values are taken from the reader's characters as Latin-1 (each character
    // one byte) when true, else as UTF-8.
    void SetLatin1(bool latin1) { latin1_ = latin1; }
    // Ends an open text node once the reader is done.
    void Finish() { CloseText(); }
    XmlNode* TakeRoot();
    // True while no event has been taken.
    bool IsFresh() const {
        return document_ && current_ == document_ && !document_->firstChild_ && status_ == 0 && !currentText_;
    }
    void SetHint(size_t hint) { hint_ = hint; }

    // The same events from bytes already decoded (Latin-1 values).
    bool Start(const char* name, size_t n);
    bool End();
    // A whole text node of n bytes (trimmed already, not empty).
    bool AddWholeText(const char* bytes, size_t n);
    // Room in the arena for a text of n bytes; null when no memory is left.
    char* TextRoom(size_t n);
    // A whole text node whose value (n bytes) lies in TextRoom memory.
    bool AddWholeTextInPlace(char* value, size_t n);

private:
    void ToBytes(const QString& text, std::string& out) const;
    // An arena node; null when it cannot be made.
    XmlNode* NewNode(XmlNodeKind kind, const char* value, size_t n);
    XmlNode* NewNodeInPlace(XmlNodeKind kind, char* value, size_t n);
    bool OpenText();
    bool Link(XmlNode* node);
    // Ends the open text node, if any.
    void CloseText() {
        if (currentText_) CloseOpenText();
    }
    void CloseOpenText();

    XmlArena* arena_;
    size_t hint_;
    XmlNode* document_;
    XmlNode* current_;
    XmlNode* currentText_;
    int32_t status_;
    bool latin1_;
    // Last child of each open element, document first: children are appended
    // without walking their siblings.
    std::vector<XmlNode*> lastChild_;
    std::string name_;
    std::string text_;
};

XmlTreeBuilder::XmlTreeBuilder(size_t hint)
    : arena_(nullptr),
      hint_(hint),
      document_(MakeNode(XmlNodeKind::Document, "")),
      current_(document_),
      currentText_(nullptr),
      status_(0),
      latin1_(true) {
    lastChild_.reserve(16);
    lastChild_.push_back(nullptr);
}

XmlTreeBuilder::~XmlTreeBuilder() {
    delete document_;
    if (arena_) arena_->Seal();
}

XmlNode* XmlTreeBuilder::NewNodeInPlace(XmlNodeKind kind, char* value, size_t n) {
    if (!value || !arena_) return nullptr;
    return new (*arena_) XmlNode(kind, value, n, *arena_);
}

XmlNode* XmlTreeBuilder::NewNode(XmlNodeKind kind, const char* value, size_t n) {
    if (!arena_) {
        // Nodes and their texts take about three times the text they come from.
        arena_ = XmlArena::Create(hint_ * 3);
        if (!arena_) return nullptr;
    }
    char* stored = nullptr;
    if (n == 0)
        stored = kEmptyValue;
    else if (kind == XmlNodeKind::Element)
        stored = PooledName(value, n);
    if (!stored) {
        stored = arena_->TextRoom(n);
        if (!stored) return nullptr;
        std::memcpy(stored, value, n);
        stored[n] = '\0';
    }
    return NewNodeInPlace(kind, stored, n);
}

char* XmlTreeBuilder::TextRoom(size_t n) {
    if (!arena_ && !(arena_ = XmlArena::Create(hint_ * 3))) return nullptr;
    return arena_->TextRoom(n);
}

void XmlTreeBuilder::ToBytes(const QString& text, std::string& out) const {
    if (!latin1_) {
        QByteArray utf8 = text.toUtf8();
        out.append(utf8.constData(), static_cast<size_t>(utf8.size()));
        return;
    }
    const QChar* p = text.constData();
    const qsizetype n = text.size();
    out.reserve(out.size() + static_cast<size_t>(n));
    for (qsizetype i = 0; i < n; ++i) {
        char16_t u = p[i].unicode();
        if (u < 0x100) {
            out.push_back(static_cast<char>(u));
            continue;
        }
        // Only a character reference can name a character beyond Latin-1:
        // it is stored as UTF-8.
        uint32_t c = u;
        if (u >= 0xD800 && u < 0xDC00 && i + 1 < n && p[i + 1].unicode() >= 0xDC00 && p[i + 1].unicode() < 0xE000) {
            c = 0x10000 + ((uint32_t(u) - 0xD800) << 10) + (p[i + 1].unicode() - 0xDC00);
            ++i;
        }
        if (c < 0x800) {
            out.push_back(static_cast<char>(0xC0 | (c >> 6)));
        } else if (c < 0x10000) {
            out.push_back(static_cast<char>(0xE0 | (c >> 12)));
            out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        } else {
            out.push_back(static_cast<char>(0xF0 | (c >> 18)));
            out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        }
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
}

bool XmlTreeBuilder::Link(XmlNode* node) {
    if (!node || !current_) {
        delete node;
        status_ = 1;
        return false;
    }
    node->parent_ = current_;
    XmlNode*& last = lastChild_.back();
    if (last)
        last->nextSibling_ = node;
    else
        current_->firstChild_ = node;
    last = node;
    return true;
}

void XmlTreeBuilder::CloseOpenText() {
    // Trim in bytes and by ASCII white space only: a UTF-8 text may end in a
    // byte such as 0xA0 or 0x85 that is white space in Latin-1.
    size_t begin = 0;
    size_t end = text_.size();
    while (begin < end && IsBlank(text_[begin])) ++begin;
    while (end > begin && IsBlank(text_[end - 1])) --end;
    char* value = kEmptyValue;
    if (end > begin) {
        value = arena_ ? arena_->TextRoom(end - begin) : nullptr;
        if (value) {
            std::memcpy(value, text_.data() + begin, end - begin);
            value[end - begin] = '\0';
        } else {
            value = kEmptyValue;
            status_ = 1;
        }
    }
    if (!currentText_->sharedValue_) FreeValue(currentText_->value_);
    currentText_->value_ = value;
    currentText_->sharedValue_ = true;
    currentText_->SetLength(value == kEmptyValue ? 0 : end - begin);
    currentText_ = nullptr;
    text_.clear();
}

bool XmlTreeBuilder::startElement(const QString&, const QString&, const QString& qName, const QXmlAttributes&) {
    name_.clear();
    ToBytes(qName, name_);
    return Start(name_.data(), name_.size());
}

bool XmlTreeBuilder::endElement(const QString&, const QString&, const QString&) { return End(); }

bool XmlTreeBuilder::characters(const QString& text) {
    if (currentText_) {
        ToBytes(text, text_);
        return true;
    }
    if (text.isEmpty()) return true;
    if (!OpenText()) return false;
    ToBytes(text, text_);
    return true;
}

bool XmlTreeBuilder::OpenText() {
    XmlNode* node = NewNode(XmlNodeKind::Text, "", 0);
    if (!Link(node)) return false;
    currentText_ = node;
    text_.clear();
    return true;
}

bool XmlTreeBuilder::Start(const char* name, size_t n) {
    CloseText();
    if (lastChild_.size() > kMaxDepth) {
        status_ = 1;
        return false;
    }
    XmlNode* node = NewNode(XmlNodeKind::Element, name, n);
    if (!Link(node)) return false;
    current_ = node;
    lastChild_.push_back(nullptr);
    return true;
}

bool XmlTreeBuilder::End() {
    CloseText();
    if (!current_ || current_ == document_ || lastChild_.size() < 2) {
        status_ = 1;
        return false;
    }
    current_ = current_->parent_;
    lastChild_.pop_back();
    return true;
}

bool XmlTreeBuilder::AddWholeText(const char* bytes, size_t n) {
    CloseText();
    return Link(NewNode(XmlNodeKind::Text, bytes, n));
}

bool XmlTreeBuilder::AddWholeTextInPlace(char* value, size_t n) {
    CloseText();
    return Link(NewNodeInPlace(XmlNodeKind::Text, value, n));
}

bool XmlTreeBuilder::warning(const QXmlParseException&) {
    status_ = 1;
    return true;
}

bool XmlTreeBuilder::error(const QXmlParseException&) {
    status_ = 1;
    return true;
}

bool XmlTreeBuilder::fatalError(const QXmlParseException&) {
    status_ = 1;
    return true;
}

XmlNode* XmlTreeBuilder::TakeRoot() {
    CloseText();
    current_ = nullptr;
    if (!document_) return nullptr;
    XmlNode* root = document_->firstChild_;
    while (root && !root->IsElement()) root = root->nextSibling_;
    return root ? root->Detach() : nullptr;
}

// ---------------------------------------------------------------------------
// Plain reader

namespace {

bool IsNameStart(unsigned char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; }

bool IsNameChar(unsigned char c) { return IsNameStart(c) || (c >= '0' && c <= '9') || c == '.' || c == '-'; }

// White space as the SAX reader judges a run of character data: a run of
// these alone is not reported.
bool IsReaderSpace(unsigned char c) { return c == ' ' || (c >= '\t' && c <= '\r') || c == 0x85 || c == 0xA0; }

// Reads the plain form this system writes — elements without attributes,
// text with the five predefined entities — straight from the bytes, sending
// the builder the events the SAX reader would send. Answers false as soon as
// the text holds anything else (declarations, comments, attributes, other
// references, control characters, errors of any kind): the SAX reader then
// reads the text from the start, so what it accepts or refuses is unchanged.
// WIN_NO_PLAIN_XML (platform/fastpaths.h) leaves every text to the SAX reader.
class PlainReader {
public:
    explicit PlainReader(XmlTreeBuilder& builder) : builder_(builder) {}

    // text holds length bytes and a NUL after them.
    bool Read(const char* text, size_t length) {
        const char* const end = text + length;
        const char* p = SkipSpace(text);
        if (*p != '<') return false;
        std::vector<std::pair<const char*, size_t>> open;
        open.reserve(16);
        for (;;) {
            // p is at '<'.
            if (p[1] == '/') {
                // The open element's name, then '>': what the name scan
                // would find, since '>' ends a name.
                if (open.empty()) return false;
                const char* name = p + 2;
                const size_t n = open.back().second;
                if (static_cast<size_t>(end - name) <= n || name[n] != '>' || !SameBytes(open.back().first, name, n))
                    return false;
                open.pop_back();
                if (!builder_.End()) return false;
                p = name + n + 1;
                if (open.empty()) break;
            } else {
                const char* name = p + 1;
                const char* nameEnd = NameEnd(name);
                size_t n = static_cast<size_t>(nameEnd - name);
                if (n == 0 || open.size() >= kMaxDepth) return false;
                if (!builder_.Start(name, n)) return false;
                if (nameEnd[0] == '>') {
                    open.emplace_back(name, n);
                    p = nameEnd + 1;
                } else if (nameEnd[0] == '/' && nameEnd[1] == '>') {
                    if (!builder_.End()) return false;
                    p = nameEnd + 2;
                    if (open.empty()) break;
                } else {
                    return false;
                }
            }
            // Character data up to the next markup.
            bool reference = false;
            const char* run = p;
            p = RunEnd(p, end, reference);
            if (!p) return false;
            // Trimmed as the builder trims; a run of reader white space
            // alone is no text.
            const char* first = run;
            while (first < p && IsBlank(*first)) ++first;
            if (first == p) continue;
            const unsigned char lead = static_cast<unsigned char>(*first);
            if (lead == 0x85 || lead == 0xA0) {
                const char* c = first;
                while (c < p && IsReaderSpace(static_cast<unsigned char>(*c))) ++c;
                if (c == p) continue;
            }
            const char* last = p;
            while (IsBlank(last[-1])) --last;
            if (!reference) {
                if (!builder_.AddWholeText(first, static_cast<size_t>(last - first))) return false;
                continue;
            }
            char* value = builder_.TextRoom(static_cast<size_t>(last - first));
            size_t n = 0;
            if (!value || !Decode(first, last, value, &n) || !builder_.AddWholeTextInPlace(value, n)) return false;
        }
        return *SkipSpace(p) == '\0';
    }

private:
    static const char* SkipSpace(const char* p) {
        while (*p == ' ' || *p == '\t' || *p == '\n') ++p;
        return p;
    }

    static const char* NameEnd(const char* p) {
        // IsNameChar of every byte, looked up.
        static const struct Table {
            Table() {
                for (int c = 0; c < 256; ++c) name[c] = IsNameChar(static_cast<unsigned char>(c));
            }
            bool name[256];
        } table;
        if (!IsNameStart(static_cast<unsigned char>(*p))) return p;
        ++p;
        while (table.name[static_cast<unsigned char>(*p)]) ++p;
        return p;
    }

    // One byte of character data at p that needs a look: '<' answers p;
    // '&' sets reference and answers null for "go on"; ']' of "]]>" and
    // control characters (the NUL at the end included) fail.
    static bool Special(const char*& p, bool& reference, bool& fail) {
        const unsigned char c = static_cast<unsigned char>(*p);
        if (c == '<') return true;
        if (c == '&') {
            reference = true;
        } else if (c == ']') {
            if (p[1] == ']' && p[2] == '>') {
                fail = true;
                return true;
            }
        } else if (c < 0x20 && c != '\t' && c != '\n') {
            fail = true;
            return true;
        }
        ++p;
        return false;
    }

    // Index of the first byte whose bits are set among sixteen bytes held in
    // two words, memory order (one of them is not zero).
    static size_t FirstMarked(uint64_t low, uint64_t high) {
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
        return low ? static_cast<size_t>(__builtin_ctzll(low)) / 8 : 8 + static_cast<size_t>(__builtin_ctzll(high)) / 8;
#else
        return low ? static_cast<size_t>(__builtin_clzll(low)) / 8 : 8 + static_cast<size_t>(__builtin_clzll(high)) / 8;
#endif
    }

    // The '<' that ends the character data at p, noting a reference; null
    // for a control character, "]]>" or the end of the text.
    static const char* RunEnd(const char* p, const char* end, bool& reference) {
        bool fail = false;
        // Sixteen bytes at a time while none of them needs a look.
        typedef unsigned char Bytes __attribute__((vector_size(16)));
        typedef uint64_t Words __attribute__((vector_size(16)));
        while (end - p >= 16) {
            Bytes v;
            std::memcpy(&v, p, sizeof v);
            // Comparisons give all bits set for true, so the masks combine bitwise.
            const auto look = ((v <= 0x1F) & (v != '\t') & (v != '\n')) | (v == '<') | (v == '&') | (v == ']');
            Words words;
            std::memcpy(&words, &look, sizeof words);
            if ((words[0] | words[1]) == 0) {
                p += 16;
                continue;
            }
            p += FirstMarked(words[0], words[1]);
            if (Special(p, reference, fail)) return fail ? nullptr : p;
        }
        for (;;) {
            if (Special(p, reference, fail)) return fail ? nullptr : p;
        }
    }

    // The text from p to end with its entity references replaced, into out
    // (room for end - p bytes and a NUL), its length into *length; false for
    // an unknown reference.
    static bool Decode(const char* p, const char* end, char* out, size_t* length) {
        char* const start = out;
        static const struct {
            const char* name;
            size_t length;
            char ch;
        } kEntities[] = {{"amp;", 4, '&'}, {"lt;", 3, '<'}, {"gt;", 3, '>'}, {"quot;", 5, '"'}, {"apos;", 5, '\''}};
        while (p < end) {
            const char* amp = static_cast<const char*>(std::memchr(p, '&', static_cast<size_t>(end - p)));
            if (!amp) {
                std::memcpy(out, p, static_cast<size_t>(end - p));
                out += end - p;
                break;
            }
            std::memcpy(out, p, static_cast<size_t>(amp - p));
            out += amp - p;
            p = amp + 1;
            bool known = false;
            for (const auto& entity : kEntities) {
                if (static_cast<size_t>(end - p) >= entity.length && std::memcmp(p, entity.name, entity.length) == 0) {
                    *out++ = entity.ch;
                    p += entity.length;
                    known = true;
                    break;
                }
            }
            if (!known) return false;
        }
        *out = '\0';
        *length = static_cast<size_t>(out - start);
        return true;
    }

    XmlTreeBuilder& builder_;
};

}  // namespace

// ---------------------------------------------------------------------------
// Parser

XmlParser::XmlParser() : reader_(nullptr), builder_(new (std::nothrow) XmlTreeBuilder) {}

XmlParser::~XmlParser() {
    delete reader_;
    delete builder_;
}

bool XmlParser::FreshBuilder(size_t hint) {
    if (builder_ && builder_->IsFresh()) {
        builder_->SetHint(hint);
        return true;
    }
    XmlTreeBuilder* fresh = new (std::nothrow) XmlTreeBuilder(hint);
    if (!fresh) return false;
    delete builder_;
    builder_ = fresh;
    return true;
}

int XmlParser::Run(QXmlInputSource& source, bool latin1Values) {
    // The SAX reader is made only for text the plain reader does not take.
    if (!reader_) {
        reader_ = new (std::nothrow) QXmlSimpleReader;
        if (!reader_) return 3;
        reader_->setFeature(QStringLiteral("http://xml.org/sax/features/namespaces"), false);
        reader_->setFeature(QStringLiteral("http://xml.org/sax/features/namespace-prefixes"), false);
        reader_->setFeature(QStringLiteral("http://qt-project.org/xml/features/report-whitespace-only-CharData"),
                            false);
    }
    reader_->setContentHandler(builder_);
    reader_->setErrorHandler(builder_);
    builder_->SetLatin1(latin1Values);
    bool parsed = reader_->parse(&source);
    builder_->Finish();
    // The reader may give up without telling the error handler.
    if (!parsed) builder_->Fail();
    return builder_->Status();
}

int XmlParser::Parse(const char* text, int32_t) {
    if (!text || !*text) return 2;
    const size_t length = std::strlen(text);
    if (!FreshBuilder(length)) return 3;
    // Text in the plain form is read without the SAX reader; on anything
    // else the reader starts clean with a fresh builder.
    if (win::FastPathOn(win::FastPath::PlainXmlReader) && PlainReader(*builder_).Read(text, length)) {
        builder_->Finish();
        if (builder_->Status() == 0) return 0;
    }
    delete builder_;
    builder_ = nullptr;
    if (!FreshBuilder(length)) return 3;
    QXmlInputSource source;
    source.setData(QString::fromLatin1(text, static_cast<qsizetype>(length)));
    return Run(source, true);
}

int XmlParser::ParseFile(const char* path) {
    if (!path || !*path) return 2;
    if (!FreshBuilder(0)) return 3;
    QByteArray data;
    if (win::FILE* stream = win::fopen(path, "rb")) {
        char buffer[65536];
        size_t n;
        while ((n = win::fread(buffer, 1, sizeof buffer, stream)) > 0) data.append(buffer, static_cast<qsizetype>(n));
        win::fclose(stream);
    }
    QXmlInputSource source;
    source.setData(data);
    return Run(source, false);
}

XmlNode* XmlParser::TakeRoot() { return builder_ ? builder_->TakeRoot() : nullptr; }

int XmlLibraryVersion(VersionRecord& record) {
    if (record.size != 20) return -1;
    record.major = 3;
    record.minor = 0;
    record.build = 2157;
    record.fifth = 2;
    return 0;
}
