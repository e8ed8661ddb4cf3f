// The XML library: an in-memory tree of element and text nodes, a writer that
// prints a tree as indented lines, a loader over the GUI toolkit's SAX reader,
// and an index from key texts to nodes.
//
// Dialect: elements and text only. Attributes, comments, processing
// instructions, declarations and DTDs are ignored on reading and never
// written; text is trimmed of leading and trailing white space on reading.
#pragma once

#include <cstddef>
#include <cstdint>
#include <new>

#include "common/baseobject.h"
#include "common/hashtable.h"
#include "common/xmlstring.h"

struct VersionRecord;
class QXmlInputSource;
class QXmlSimpleReader;
class XmlTreeBuilder;
class XmlNodeIndex;
class XmlArena;

enum class XmlNodeKind : int32_t {
    Element = 0,   // value is the tag name
    Text = 1,      // value is the text
    Document = 2,  // invisible top node built by the loader; value ""
    None = 3       // what the null-node accessors answer
};

class XmlOutput {
public:
    virtual ~XmlOutput();
    // 0 on success, otherwise an error code that the writer passes on.
    virtual int32_t Write(const char* text) = 0;
    // The same for a text whose length (without the NUL that ends it) the
    // writer knows; by default Write(text).
    virtual int32_t WriteBytes(const char* text, size_t length);
};

// Writes to a descriptor given by the caller and not owned (never closed).
class XmlFileOutput : public XmlOutput, public BaseObject {
public:
    explicit XmlFileOutput(int32_t descriptor);
    ~XmlFileOutput() override;

    // Sends the whole text with _write: 0, or 2 when a _write fails. A null
    // text answers 0.
    int32_t Write(const char* text) override;
    // The same for length bytes.
    int32_t WriteBytes(const char* text, size_t length) override;

private:
    int32_t descriptor_;
};

// A node owns its first child and its next sibling: destroying a node destroys
// its subtree and every later sibling, so only a top node or a detached node
// may be destroyed. Destruction is iterative: no depth or length of a tree
// can exhaust the stack.
//
// A parsed tree's nodes and texts lie in blocks shared by that parse (an
// arena), freed when its last node is destroyed; any node, wherever it came
// from, is still destroyed with `delete` and may be detached, kept longer than
// its tree, or linked into another tree. Nodes made with `new` come from the
// heap.
//
// Members must be called on a node; the static forms taking a node pointer
// accept null and answer as noted, for chained look-ups such as
// XmlNode::Value(XmlNode::Find(header, "Name")).
class XmlNode : public BaseObject {
public:
    XmlNode(XmlNodeKind kind, const char* value);
    ~XmlNode() override;
    XmlNode(const XmlNode&) = delete;
    XmlNode& operator=(const XmlNode&) = delete;

    // A heap node answers null (or throws std::bad_alloc for the first form)
    // when no memory is left; delete takes a node of either origin.
    static void* operator new(size_t size);
    static void* operator new(size_t size, const std::nothrow_t&) noexcept;
    static void operator delete(void* memory) noexcept;
    static void operator delete(void* memory, const std::nothrow_t&) noexcept;

    const char* Value() const { return value_; }
    void SetValue(const char* text);
    XmlNodeKind Kind() const { return kind_; }
    bool IsElement() const { return kind_ == XmlNodeKind::Element; }
    bool IsText() const { return kind_ == XmlNodeKind::Text; }
    XmlNode* Parent() const { return parent_; }
    XmlNode* FirstChild() const { return firstChild_; }
    XmlNode* NextSibling() const { return nextSibling_; }

    // Null-tolerant forms: null / XmlNodeKind::None / false for a null node.
    static const char* Value(const XmlNode* node);
    static XmlNodeKind Kind(const XmlNode* node);
    static bool IsElement(const XmlNode* node);
    static bool IsText(const XmlNode* node);
    static XmlNode* Parent(const XmlNode* node);
    static XmlNode* FirstChild(const XmlNode* node);
    static XmlNode* NextSibling(const XmlNode* node);
    static XmlNode* Find(const XmlNode* node, const char* path);

    // "" answers this node; "*" the first child; a name the first child of any
    // kind whose value equals it (case-sensitive); "A/B" walks name by name
    // (runs of '/' separate names). Null when nothing matches.
    XmlNode* Find(const char* path) const;
    // Find, else a new element child of that name appended last (the name is
    // used whole: '/' is not a separator here). Null when it cannot be made.
    XmlNode* FindOrCreate(const char* name);
    // Makes a node and appends it as the last child; null when not made.
    XmlNode* AppendNew(XmlNodeKind kind, const char* value);
    // Appends a node that belongs to no tree; answers it (null for null).
    XmlNode* AppendChild(XmlNode* node);
    // Makes a node and inserts it as this node's next sibling.
    XmlNode* InsertNewAfter(XmlNodeKind kind, const char* value);
    // Inserts a node that belongs to no tree as this node's next sibling.
    XmlNode* InsertAfter(XmlNode* node);
    // Unlinks the node from its parent and siblings and answers it; a node
    // without parent is answered unchanged; null when the node is not found
    // in its parent's child list.
    XmlNode* Detach();
    // Deep copy of the node and its children (not of its later siblings);
    // null when the copy cannot be made.
    XmlNode* Clone() const;
    // For each child: key = Value of Find(keyPath) under the child, entered
    // with the target (or the child itself when target is null). 0; 4 when a
    // child has no key; 5 when a key was present already; 3 when an insert
    // failed (at once). The last code set is answered.
    int IndexChildren(XmlNodeIndex& index, const char* keyPath, XmlNode* target);
    void TrimLeft();
    void TrimRight();
    // 0; 3 when the node is not valid or the text cannot be appended; 6 for
    // a null text.
    int AppendText(const char* text);

    // Writes the subtree: one tag or text per line, indented by one tab per
    // depth; '&', '<', '>' in texts as entities. Whole lines are handed to
    // the output in chunks of about 64 KiB. Answers 0 or the first non-zero
    // answer of the output: a failure anywhere in the subtree ends the
    // writing, so a partly written file is never reported as written.
    // Static form: 4 for a null node.
    int32_t Write(XmlOutput& output, int32_t depth) const;
    static int32_t Write(const XmlNode* node, XmlOutput& output, int32_t depth);

private:
    friend class XmlTreeBuilder;

    // A node of the arena whose value (length bytes, kept as it is) the
    // arena or the name pool holds.
    XmlNode(XmlNodeKind kind, char* value, size_t length, XmlArena& arena);
    static void* operator new(size_t size, XmlArena& arena) noexcept;
    static void operator delete(void* memory, XmlArena& arena) noexcept;
    // The arena a node's memory belongs to; null for a heap node.
    static XmlArena* ArenaOf(const XmlNode* node);

    static constexpr uint32_t kLongValue = 0x7FFFFFFF;
    // The first child named by the n bytes of name ("*": the first child).
    XmlNode* FindChild(const char* name, size_t n) const;
    void SetLength(size_t length);
    // The bytes of the value before its NUL.
    size_t ValueLength() const { return length_ != kLongValue ? length_ : LongValueLength(); }
    size_t LongValueLength() const;

    XmlNodeKind kind_;
    uint32_t sharedValue_ : 1;  // value_ is a pooled element name or an arena text, not owned
    uint32_t length_ : 31;      // of the value, or kLongValue: count it
    XmlNode* parent_;
    XmlNode* firstChild_;
    XmlNode* nextSibling_;
    // A heap copy of exactly the value's size, a pooled element name, a text
    // in the node's arena, or a shared empty text; never null, never written
    // in place.
    char* value_;
};

// Key texts (their bytes with the NUL) to nodes borrowed from a tree; the
// nodes are never copied or freed.
class XmlNodeIndex : public HashTable {
public:
    XmlNodeIndex(int32_t bucketCount, float maxLoad);
    ~XmlNodeIndex() override;

    void* CloneElement(void* element) override;
    void DeleteElement(void* element) override;

    // 0; 4 when the key is present; 2 bad arguments; 1 failure.
    int Insert(const char* key, XmlNode* node);
    int Replace(const char* key, XmlNode* node);
    int Remove(const char* key);
    XmlNode* Lookup(const char* key) const;
};

// Builds a tree from XML text. One parser serves one parse: Parse (or
// ParseFile), TakeRoot, destroy.
class XmlParser : public BaseObject {
public:
    XmlParser();
    ~XmlParser() override;
    XmlParser(const XmlParser&) = delete;
    XmlParser& operator=(const XmlParser&) = delete;

    // The text is taken byte for byte as Latin-1 and values are converted
    // back the same way, so any 8-bit text (UTF-8 included) comes back
    // unchanged. The length argument is not used: the text runs to its NUL.
    // 0 parsed without any warning or error; 1 the reader reported a warning
    // or error, or gave up (elements nested deeper than 256 levels are
    // refused); 2 null or empty text; 3 no reader or builder.
    int Parse(const char* text, int32_t length);
    // Reads the file (a Windows path) whole and parses it, decoding by the
    // encoding its XML declaration names (UTF-8 without one); values are
    // stored as UTF-8. 2 for a null or empty path; an unreadable file gives
    // an empty input (1); otherwise as Parse.
    int ParseFile(const char* path);
    // The top element of the last parse, detached and handed to the caller
    // (who owns it); null when there is none. A parser serves one parse.
    //
    // After a parse that answered 1 the tree holds only what was read before
    // the error, so it is not the document: a caller reading a file (a package
    // header, the package database) must treat any non-zero answer of Parse
    // as "does not parse" and not use, or write back, such a tree.
    XmlNode* TakeRoot();

private:
    int Run(QXmlInputSource& source, bool latin1Values);
    // A builder that has taken no event, for a text of about hint bytes:
    // false when none can be made.
    bool FreshBuilder(size_t hint);

    QXmlSimpleReader* reader_;
    XmlTreeBuilder* builder_;
};

// Fills major 3, minor 0, build 2157, fifth word 2 when the record's size
// word is 20 (answers 0); otherwise leaves it alone (answers -1).
int XmlLibraryVersion(VersionRecord& record);
