/*
 * Tests the XML tree (XmlNode), the parser that builds it (XmlParser), the writer that emits it
 * through an XmlOutput, the key index XmlNodeIndex and the file output. The writer walks a tree
 * and hands text pieces to an XmlOutput. StringOutput collects those pieces and can fail a chosen
 * call, while CountingOutput only counts, so very large trees can be checked cheaply. ParseText
 * takes the single root out of the parser, and many tests write, parse and write again, comparing
 * the result with kSampleText. Later tests cover node ownership across parses and threads, deep
 * and wide trees, nesting limits, and files on the emulated drive that XmlFileTest sets up.
 */
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "common/threads.h"
#include "common/xml.h"
#include "platform/wincrt.h"
#include "support/testroot.h"

namespace {

// Collects what the writer sends; the failAt-th call answers code instead.
class StringOutput : public XmlOutput {
public:
    // Counts every call, including the one it fails, so a test can check that the writer stopped
    // right after the failure. With failAt 0 it never fails, because the first call already makes
    // calls 1.
    int32_t Write(const char* text) override {
        ++calls;
        if (calls == failAt) return code;
        out += text;
        return 0;
    }

    std::string out;
    int calls = 0;
    int failAt = 0;
    int32_t code = 7;
};

// Records a test failure if writing returns non-zero, but still returns whatever text was
// collected.
std::string Written(const XmlNode* node, int32_t depth = 0) {
    StringOutput output;
    EXPECT_EQ(XmlNode::Write(node, output, depth), 0);
    return output.out;
}

struct Parsed {
    int status;
    std::unique_ptr<XmlNode> root;
};

// The root is taken even when parsing fails, since malformed input can leave a partial tree. A
// second TakeRoot must return null, so the root passes to the caller exactly once.
Parsed ParseText(const std::string& text) {
    XmlParser parser;
    Parsed parsed;
    parsed.status = parser.Parse(text.c_str(), static_cast<int32_t>(text.size()));
    parsed.root.reset(parser.TakeRoot());
    EXPECT_EQ(parser.TakeRoot(), nullptr) << "a parser hands over one root";
    return parsed;
}

// Root holding texts with entities and UTF-8, empty elements, and nesting.
std::unique_ptr<XmlNode> SampleTree() {
    auto root = std::make_unique<XmlNode>(XmlNodeKind::Element, "Root");
    // The text already contains a literal "&amp;". The writer must escape it again, which
    // kSampleText shows as "&amp;amp;", while quotes and apostrophes are written unchanged.
    root->AppendNew(XmlNodeKind::Element, "Name")->AppendNew(XmlNodeKind::Text, "x & y < z > w &amp; \"q\" 'a'");
    root->AppendNew(XmlNodeKind::Element, "Empty");
    root->AppendNew(XmlNodeKind::Element, "Utf8")
        ->AppendNew(XmlNodeKind::Text,
                    "Gr\xC3\xBC\xC3\x9F"
                    "e \xE2\x80\x93 \xE6\x97\xA5\xE6\x9C\xAC voil\xC3\xA0 \xC3\x85");
    XmlNode* deep = root->AppendNew(XmlNodeKind::Element, "Nested")->AppendNew(XmlNodeKind::Element, "Deep");
    deep->AppendNew(XmlNodeKind::Element, "Empty2");
    deep->AppendNew(XmlNodeKind::Text, "tail");
    return root;
}

// Expected writer output for SampleTree: every tag and every text on its own line, indented by one
// tab per depth. An element with no children is written as an open and close tag pair, never in
// self-closing form.
const char kSampleText[] =
    "<Root>\n"
    "\t<Name>\n"
    "\t\tx &amp; y &lt; z &gt; w &amp;amp; \"q\" 'a'\n"
    "\t</Name>\n"
    "\t<Empty>\n"
    "\t</Empty>\n"
    "\t<Utf8>\n"
    "\t\tGr\xC3\xBC\xC3\x9F"
    "e \xE2\x80\x93 \xE6\x97\xA5\xE6\x9C\xAC voil\xC3\xA0 \xC3\x85\n"
    "\t</Utf8>\n"
    "\t<Nested>\n"
    "\t\t<Deep>\n"
    "\t\t\t<Empty2>\n"
    "\t\t\t</Empty2>\n"
    "\t\t\ttail\n"
    "\t\t</Deep>\n"
    "\t</Nested>\n"
    "</Root>\n";

// Writing at depth 1 puts one tab before the top tag. A text node writes only its own escaped
// value, so the child appended to it never appears.
TEST(XmlWriteTest, OneTagOrTextPerLineIndentedByTabs) {
    auto package = std::make_unique<XmlNode>(XmlNodeKind::Element, "Package");
    package->AppendNew(XmlNodeKind::Element, "Name")->AppendNew(XmlNodeKind::Text, "abc");
    EXPECT_EQ(Written(package.get()), "<Package>\n\t<Name>\n\t\tabc\n\t</Name>\n</Package>\n");

    XmlNode empty(XmlNodeKind::Element, "Root");
    EXPECT_EQ(Written(&empty, 1), "\t<Root>\n\t</Root>\n");

    XmlNode text(XmlNodeKind::Text, "a<b");
    text.AppendNew(XmlNodeKind::Text, "never written");
    EXPECT_EQ(Written(&text, 2), "\t\ta&lt;b\n");

    EXPECT_EQ(Written(SampleTree().get()), kSampleText);

    // Escapes first, last and side by side; a text longer than a piece of the
    // output, escaped to five times its length, whole on its line.
    XmlNode edges(XmlNodeKind::Text, "&<x>>&");
    EXPECT_EQ(Written(&edges, 1), "\t&amp;&lt;x&gt;&gt;&amp;\n");
    XmlNode wide(XmlNodeKind::Element, "Wide");
    // 100000 ampersands must come out as 100000 "&amp;" sequences after a single tab. A line break
    // inside the run, or an escape split or lost where pieces join, would show as a mismatch.
    wide.AppendNew(XmlNodeKind::Text, std::string(100000, '&').c_str());
    std::string expected = "<Wide>\n\t";
    for (int i = 0; i < 100000; ++i) expected += "&amp;";
    EXPECT_EQ(Written(&wide), expected + "\n</Wide>\n");

    StringOutput output;
    // A null node is refused with 4 before the output is called at all.
    EXPECT_EQ(XmlNode::Write(nullptr, output, 0), 4);
    EXPECT_EQ(output.calls, 0);
}

TEST(XmlWriteTest, AnyFailedWriteEndsTheWritingAndIsPassedOn) {
    // Large enough for the writer to hand its output over in several pieces,
    // most of them from deep inside the tree.
    auto tree = std::make_unique<XmlNode>(XmlNodeKind::Element, "Set");
    // 40 entries, each with a copy of SampleTree and 20 files of 300 characters, make enough
    // output to need several Write calls.
    for (int i = 0; i < 40; ++i) {
        XmlNode* entry = tree->AppendNew(XmlNodeKind::Element, "Entry");
        entry->AppendChild(SampleTree().release());
        XmlNode* files = entry->AppendNew(XmlNodeKind::Element, "Files");
        for (int f = 0; f < 20; ++f)
            files->AppendNew(XmlNodeKind::Element, "File")
                ->AppendNew(XmlNodeKind::Text, std::string(300, 'a' + f % 26).c_str());
    }
    StringOutput all;
    // This first pass, with no failure, counts the Write calls the whole tree takes; the loop then
    // fails each of them in turn.
    ASSERT_EQ(tree->Write(all, 0), 0);
    ASSERT_GT(all.calls, 3);
    for (int failAt = 1; failAt <= all.calls; ++failAt) {
        StringOutput output;
        output.failAt = failAt;
        // Whichever call fails, the writer returns the output's own code 7 unchanged.
        EXPECT_EQ(tree->Write(output, 0), 7) << "failing write " << failAt;
        EXPECT_EQ(output.calls, failAt) << "nothing written after the failure";
    }
}

// Three rounds show that writing, parsing and writing again is stable: parsing trims the
// indentation and line breaks the writer added, and decodes the entities it wrote.
TEST(XmlRoundTripTest, WriteParseWriteIsByteForByte) {
    std::string text = Written(SampleTree().get());
    ASSERT_EQ(text, kSampleText);
    for (int round = 0; round < 3; ++round) {
        Parsed parsed = ParseText(text);
        ASSERT_EQ(parsed.status, 0) << round;
        ASSERT_NE(parsed.root, nullptr);
        EXPECT_EQ(Written(parsed.root.get()), text) << round;
    }
    Parsed parsed = ParseText(text);
    // After the round trip the text node holds its original value, with "&amp;" as literal
    // characters again rather than a decoded "&".
    EXPECT_STREQ(XmlNode::Value(parsed.root->Find("Name/*")), "x & y < z > w &amp; \"q\" 'a'");
    EXPECT_STREQ(XmlNode::Value(parsed.root->Find("Utf8/*")),
                 "Gr\xC3\xBC\xC3\x9F"
                 "e \xE2\x80\x93 \xE6\x97\xA5\xE6\x9C\xAC voil\xC3\xA0 \xC3\x85");
    // An element written as an open and close pair on separate lines parses back with no children,
    // because whitespace-only content creates no text node.
    EXPECT_EQ(XmlNode::FirstChild(parsed.root->Find("Empty")), nullptr);
}

// Each input is parsed and written again to show what the tree keeps. Whitespace around a text is
// trimmed but inner spaces stay. Declarations, comments, processing instructions and attributes
// are dropped. Named entities and CDATA become plain characters that the writer escapes again.
// Namespace prefixes stay part of the element name, and line breaks inside a text stay while the
// leading and trailing ones go.
TEST(XmlParseTest, BuildsElementsAndTrimmedTexts) {
    struct Case {
        const char* input;
        const char* written;
    } cases[] = {
        {"<a>  x  <b/>  y </a>", "<a>\n\tx\n\t<b>\n\t</b>\n\ty\n</a>\n"},
        {"<?xml version=\"1.0\"?><!-- c --><a k=\"v\"><?pi x?>t<!-- in --></a>", "<a>\n\tt\n</a>\n"},
        {"<a>x  &amp;  y</a>", "<a>\n\tx  &amp;  y\n</a>\n"},
        {"<a>&lt;&gt;&amp;&quot;&apos;</a>", "<a>\n\t&lt;&gt;&amp;\"'\n</a>\n"},
        {"<a><![CDATA[<raw> & ]]></a>", "<a>\n\t&lt;raw&gt; &amp;\n</a>\n"},
        {"<a>&#8364;&#xE9;</a>", "<a>\n\t\xE2\x82\xAC\xE9\n</a>\n"},
        {"<a>\n\t\tvoil\xC3\xA0\n\t\t\xC3\x85\n</a>", "<a>\n\tvoil\xC3\xA0\n\t\t\xC3\x85\n</a>\n"},
        {"<a>\xC2\xA0</a>", "<a>\n\t\xC2\xA0\n</a>\n"},
        {"<ns:a xmlns:ns=\"urn:x\"><ns:b/></ns:a>", "<ns:a>\n\t<ns:b>\n\t</ns:b>\n</ns:a>\n"},
        {"<a>\n  <b>1</b>\n  <c>\n  </c>\n</a>\n", "<a>\n\t<b>\n\t\t1\n\t</b>\n\t<c>\n\t</c>\n</a>\n"},
    };
    for (const Case& c : cases) {
        Parsed parsed = ParseText(c.input);
        EXPECT_EQ(parsed.status, 0) << c.input;
        ASSERT_NE(parsed.root, nullptr) << c.input;
        EXPECT_EQ(Written(parsed.root.get()), c.written) << c.input;
    }
}

TEST(XmlParseTest, ALongTextSurvivesWhole) {
    std::string body;
    // Every seventh word, starting with the first, is followed by " &amp; " and the others by a
    // single space, so the text is broken up by many entities.
    for (int i = 0; i < 20000; ++i) body += "w" + std::to_string(i) + (i % 7 ? " " : " &amp; ");
    Parsed parsed = ParseText("<a>" + body + "</a>");
    ASSERT_EQ(parsed.status, 0);
    // The expected value drops the trailing space, which the parser trims, and turns each entity
    // into "&". The sibling check then shows that all pieces were joined into a single text node.
    std::string expected = body.substr(0, body.size() - 1);
    // After the replacement, ++at steps past the single "&" just written, so the search continues
    // after it.
    for (size_t at = 0; (at = expected.find("&amp;", at)) != std::string::npos; ++at) expected.replace(at, 5, "&");
    EXPECT_EQ(XmlNode::Value(parsed.root->FirstChild()), expected);
    EXPECT_EQ(XmlNode::NextSibling(parsed.root->FirstChild()), nullptr);
}

// Status 1 marks malformed input, including a second top-level element. When a start tag was read,
// the partial tree's root still comes out of TakeRoot, so its name is compared, since an element's
// Value is its name. XmlNode::Value gives null when there is no root.
TEST(XmlParseTest, MalformedInputFails) {
    struct Case {
        const char* input;
        const char* rootName;  // what the partial tree's root is, or null
    } cases[] = {
        {"<a>", "a"},
        {"<a><b>text", "a"},
        {"<a><b></a>", "a"},
        {"<a>x</a", "a"},
        {"<a></a><b></b>", "a"},
        {"   ", nullptr},
        {"no markup at all", nullptr},
        {"<!-- only a comment -->", nullptr},
    };
    for (const Case& c : cases) {
        Parsed parsed = ParseText(c.input);
        EXPECT_EQ(parsed.status, 1) << c.input;
        EXPECT_STREQ(XmlNode::Value(parsed.root.get()), c.rootName) << c.input;
    }

    XmlParser parser;
    // Empty or null input is refused with 2 before any parsing and leaves no root.
    EXPECT_EQ(parser.Parse("", 0), 2);
    EXPECT_EQ(parser.Parse(nullptr, 5), 2);
    EXPECT_EQ(parser.TakeRoot(), nullptr);
}

// Every prefix shorter than the end of "</Root>" must fail, including cuts inside tags, entities
// and UTF-8 sequences. complete is the index just past the 7 characters of "</Root>", so only the
// full document, without its final newline, parses with status 0.
TEST(XmlParseTest, EveryTruncationOfADocumentFails) {
    std::string text = kSampleText;
    size_t complete = text.rfind("</Root>") + 7;
    for (size_t cut = 1; cut < complete; ++cut) {
        Parsed parsed = ParseText(text.substr(0, cut));
        EXPECT_EQ(parsed.status, 1) << "cut at " << cut;
    }
    EXPECT_EQ(ParseText(text.substr(0, complete)).status, 0);
}

// With length 3 only "<a>" would be in range, yet the whole document parses and b is found: the
// parser reads up to the terminator.
TEST(XmlParseTest, TheLengthArgumentIsNotUsed) {
    XmlParser parser;
    EXPECT_EQ(parser.Parse("<a><b/></a>", 3), 0);
    std::unique_ptr<XmlNode> root(parser.TakeRoot());
    EXPECT_NE(root->Find("b"), nullptr);
}

// Root: A(B "b1", B), A(X), T(text)
std::unique_ptr<XmlNode> FindTree() {
    auto root = std::make_unique<XmlNode>(XmlNodeKind::Element, "Root");
    XmlNode* a1 = root->AppendNew(XmlNodeKind::Element, "A");
    a1->AppendNew(XmlNodeKind::Element, "B")->AppendNew(XmlNodeKind::Text, "b1");
    a1->AppendNew(XmlNodeKind::Element, "B")->AppendNew(XmlNodeKind::Text, "b2");
    root->AppendNew(XmlNodeKind::Element, "A")->AppendNew(XmlNodeKind::Element, "X");
    root->AppendNew(XmlNodeKind::Element, "T")->AppendNew(XmlNodeKind::Text, "text");
    return root;
}

// Paths are split on '/', and empty segments are ignored, so "", "/" and "/A/B/" behave like their
// trimmed forms. Each segment takes the first child whose value matches exactly, case included, or
// '*' for the first child of any kind. Only the first match is followed, so "A/X" fails because X
// is under the second A. A text child matches by its own text, as in "T/text".
TEST(XmlNodeTest, FindPaths) {
    auto root = FindTree();
    XmlNode* a1 = root->FirstChild();
    XmlNode* a2 = a1->NextSibling();
    XmlNode* b1 = a1->FirstChild();
    XmlNode* t = a2->NextSibling();
    struct Case {
        const char* path;
        const XmlNode* expected;
    } cases[] = {
        {"", root.get()},
        {"*", a1},
        {"A", a1},
        {"A/B", b1},
        {"A//B", b1},
        {"/A/B/", b1},
        {"A/*", b1},
        {"A/X", nullptr},
        {"A/B/*/*", nullptr},
        {"T/*", t->FirstChild()},
        {"T/text", t->FirstChild()},
        {"a", nullptr},
        {"B", nullptr},
        {"Z/B", nullptr},
        {"/", root.get()},
        {nullptr, nullptr},
    };
    for (const Case& c : cases) EXPECT_EQ(root->Find(c.path), c.expected) << (c.path ? c.path : "(null)");
    EXPECT_EQ(t->Find("*")->Kind(), XmlNodeKind::Text) << "'*' answers a text child too";
}

// The static forms accept null and return null, false or XmlNodeKind::None, whose numeric value is
// 3. Find with a missing path gives null, and Value passes that null through.
TEST(XmlNodeTest, NullNodesAnswerQuietly) {
    const XmlNode* none = nullptr;
    EXPECT_EQ(XmlNode::Value(none), nullptr);
    EXPECT_EQ(XmlNode::Kind(none), XmlNodeKind::None);
    EXPECT_EQ(static_cast<int>(XmlNode::Kind(none)), 3);
    EXPECT_FALSE(XmlNode::IsElement(none));
    EXPECT_FALSE(XmlNode::IsText(none));
    EXPECT_EQ(XmlNode::Parent(none), nullptr);
    EXPECT_EQ(XmlNode::FirstChild(none), nullptr);
    EXPECT_EQ(XmlNode::NextSibling(none), nullptr);
    EXPECT_EQ(XmlNode::Find(none, ""), nullptr);
    EXPECT_EQ(XmlNode::Value(XmlNode::Find(FindTree().get(), "Q/R")), nullptr);
}

// FindOrCreate returns an existing first match without adding anything. Otherwise it appends a new
// element child at the end, which later lookups find, and a second call returns that same node.
TEST(XmlNodeTest, FindOrCreateAppendsOnlyWhenMissing) {
    auto root = FindTree();
    auto count = [&root] {
        int n = 0;
        for (XmlNode* c = root->FirstChild(); c; c = c->NextSibling()) ++n;
        return n;
    };
    EXPECT_EQ(root->FindOrCreate("A"), root->FirstChild());
    EXPECT_EQ(count(), 3);
    XmlNode* created = root->FindOrCreate("New");
    ASSERT_NE(created, nullptr);
    EXPECT_EQ(count(), 4);
    EXPECT_TRUE(created->IsElement());
    EXPECT_EQ(created->Parent(), root.get());
    EXPECT_EQ(root->Find("New"), created);
    EXPECT_EQ(root->FindOrCreate("New"), created);
    EXPECT_EQ(count(), 4);
}

// InsertNewAfter and InsertAfter link the new node directly after the node they are called on, so
// "2" inserted after "1" lands before the earlier "3". Detach unlinks a node together with its
// subtree, clears its parent and sibling links, and leaves the node to the caller.
TEST(XmlNodeTest, InsertDetachAndDestroy) {
    auto root = std::make_unique<XmlNode>(XmlNodeKind::Element, "R");
    XmlNode* first = root->AppendNew(XmlNodeKind::Element, "1");
    XmlNode* third = first->InsertNewAfter(XmlNodeKind::Element, "3");
    XmlNode* second = first->InsertAfter(new XmlNode(XmlNodeKind::Element, "2"));
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(Written(root.get()), "<R>\n\t<1>\n\t</1>\n\t<2>\n\t</2>\n\t<3>\n\t</3>\n</R>\n");
    EXPECT_EQ(third->Parent(), root.get());

    second->AppendNew(XmlNodeKind::Text, "inside");
    EXPECT_EQ(second->Detach(), second);
    EXPECT_EQ(second->Parent(), nullptr);
    EXPECT_EQ(second->NextSibling(), nullptr);
    EXPECT_EQ(first->NextSibling(), third);
    delete second;  // frees its subtree only
    EXPECT_EQ(Written(root.get()), "<R>\n\t<1>\n\t</1>\n\t<3>\n\t</3>\n</R>\n");

    EXPECT_EQ(first->Detach(), first);
    EXPECT_EQ(root->FirstChild(), third);
    EXPECT_EQ(root->AppendChild(first), first);
    EXPECT_EQ(Written(root.get()), "<R>\n\t<3>\n\t</3>\n\t<1>\n\t</1>\n</R>\n");
    EXPECT_EQ(root->Detach(), root.get()) << "a top node is answered unchanged";

    // Nodes that already belong to a tree are not linked a second time.
    EXPECT_EQ(root->AppendChild(third), nullptr);
    EXPECT_EQ(root->AppendChild(root.get()), nullptr);
    EXPECT_EQ(first->InsertAfter(third), nullptr);
    // Each refusal returns null and leaves the tree unchanged, as the following write shows.
    EXPECT_EQ(root->AppendChild(nullptr), nullptr);
    EXPECT_EQ(Written(root.get()), "<R>\n\t<3>\n\t</3>\n\t<1>\n\t</1>\n</R>\n");
}

// Clone copies a node and its descendants into new nodes with no parent and no next sibling.
// Cloning the root reproduces the whole written form, with different node addresses and matching
// parent links.
TEST(XmlNodeTest, CloneCopiesTheSubtreeButNotLaterSiblings) {
    auto root = SampleTree();
    XmlNode* name = root->Find("Name");
    std::unique_ptr<XmlNode> copy(name->Clone());
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(copy->Parent(), nullptr);
    EXPECT_EQ(copy->NextSibling(), nullptr);
    EXPECT_EQ(Written(copy.get()), Written(name));

    std::unique_ptr<XmlNode> whole(root->Clone());
    EXPECT_EQ(Written(whole.get()), kSampleText);
    EXPECT_NE(whole->FirstChild(), root->FirstChild());
    EXPECT_EQ(whole->Find("Nested/Deep/Empty2")->Parent(), whole->Find("Nested/Deep"));
}

// IndexChildren looks up the path under each child and uses the found node's value as the key.
// When a key repeats, the first child keeps it: the third entry's "a" still maps to entries[0],
// and Count reports two keys.
TEST(XmlNodeTest, IndexChildren) {
    auto set = std::make_unique<XmlNode>(XmlNodeKind::Element, "Set");
    std::vector<XmlNode*> entries;
    for (const char* key : {"a", "b", "a"}) {
        entries.push_back(set->AppendNew(XmlNodeKind::Element, "E"));
        entries.back()->AppendNew(XmlNodeKind::Element, "Name")->AppendNew(XmlNodeKind::Text, key);
    }

    XmlNodeIndex index(97, 0.75f);
    EXPECT_EQ(set->IndexChildren(index, "Name/*", nullptr), 5);
    EXPECT_EQ(index.Lookup("a"), entries[0]);
    EXPECT_EQ(index.Lookup("b"), entries[1]);
    EXPECT_EQ(index.Lookup("c"), nullptr);
    EXPECT_EQ(index.Count(), 2);

    XmlNode* name = entries[1]->FirstChild();
    ASSERT_EQ(name->Detach(), name);
    delete name;
    // entries[1] loses its Name, so it has no key and is left out, and entries[2] changes its key
    // to "c".
    entries[2]->Find("Name/*")->SetValue("c");
    XmlNodeIndex partial(97, 0.75f);
    EXPECT_EQ(set->IndexChildren(partial, "Name/*", nullptr), 4);
    EXPECT_EQ(partial.Lookup("a"), entries[0]);
    EXPECT_EQ(partial.Lookup("c"), entries[2]);
    EXPECT_EQ(partial.Count(), 2);

    XmlNode target(XmlNodeKind::Element, "T");
    XmlNodeIndex toTarget(97, 0.75f);
    // With a target given, every key maps to the target instead of to the child.
    EXPECT_EQ(set->IndexChildren(toTarget, "", &target), 5) << "every child's value is E";
    EXPECT_EQ(toTarget.Lookup("E"), &target);
}

// Insert returns 0 for a new key, 4 for an existing one without replacing it, and 2 for a null key
// or node. Replace overwrites or adds, Remove deletes, and the index status stays 0 afterwards.
TEST(XmlNodeTest, IndexOperations) {
    XmlNode one(XmlNodeKind::Element, "1");
    XmlNode two(XmlNodeKind::Element, "2");
    XmlNodeIndex index(97, 0.75f);
    EXPECT_EQ(index.Insert("k", &one), 0);
    EXPECT_EQ(index.Insert("k", &two), 4);
    EXPECT_EQ(index.Insert(nullptr, &two), 2);
    EXPECT_EQ(index.Insert("x", nullptr), 2);
    EXPECT_EQ(index.Lookup("k"), &one);
    EXPECT_EQ(index.Replace("k", &two), 0);
    EXPECT_EQ(index.Lookup("k"), &two);
    EXPECT_EQ(index.Replace("new", &one), 0);
    EXPECT_EQ(index.Lookup("new"), &one);
    EXPECT_EQ(index.Remove("k"), 0);
    EXPECT_EQ(index.Lookup("k"), nullptr);
    EXPECT_EQ(index.GetStatus(), 0);
}

// The trims change the value in place, and AppendText concatenates but refuses null with 6.
// SetValue(nullptr) and a null element name both read back as "".
TEST(XmlNodeTest, ValueEdits) {
    XmlNode node(XmlNodeKind::Text, "  ab  ");
    node.TrimLeft();
    EXPECT_STREQ(node.Value(), "ab  ");
    node.TrimRight();
    EXPECT_STREQ(node.Value(), "ab");
    EXPECT_EQ(node.AppendText("cd"), 0);
    EXPECT_STREQ(node.Value(), "abcd");
    EXPECT_EQ(node.AppendText(nullptr), 6);
    node.SetValue(nullptr);
    EXPECT_STREQ(node.Value(), "");
    node.SetValue("v");
    EXPECT_STREQ(node.Value(), "v");
    XmlNode unnamed(XmlNodeKind::Element, nullptr);
    EXPECT_STREQ(unnamed.Value(), "");
}

// Nodes of a parsed tree share the parse's memory: each way a node can leave
// its tree, outlive it or take a new value must leave every node readable and
// free everything once the last node goes (ASan/LeakSanitizer tell).
TEST(XmlNodeTest, ParsedNodesLeaveOutliveAndChangeTheirTree) {
    const std::string text =
        "<Set><A><Name>  alpha  </Name><Files><F>one</F><F>two &amp; three</F></Files></A>"
        "<B><Name>beta</Name></B></Set>";
    // Each call parses the same text into a fresh tree that the caller owns.
    auto parse = [&text]() {
        XmlParser parser;
        EXPECT_EQ(parser.Parse(text.c_str(), 0), 0);
        return std::unique_ptr<XmlNode>(parser.TakeRoot());
    };
    struct Case {
        const char* reason;
        const char* expected;
        std::function<std::string()> run;  // answers the texts read at the end
    };
    // Each case returns the texts it read at the end, so a node reading freed parse memory shows
    // up as a wrong string or a sanitizer report.
    const Case cases[] = {
        {"a node detached from the tree is destroyed after the tree", "one|two & three",
         [&]() {
             auto root = parse();
             std::unique_ptr<XmlNode> files(root->Find("A/Files")->Detach());
             // The tree is destroyed while the detached Files subtree is still held, and both of
             // its texts must stay readable.
             root.reset();
             return std::string(files->Find("F/*")->Value()) + "|" +
                    files->FirstChild()->NextSibling()->Find("*")->Value();
         }},
        {"a node moved into a heap tree outlives its parse and the parser", "beta",
         [&]() {
             auto other = std::make_unique<XmlNode>(XmlNodeKind::Element, "Other");
             {
                 auto root = parse();
                 // The B subtree moves into a heap-built tree, while the parse and its parser go
                 // out of scope at the closing brace.
                 other->AppendChild(root->Find("B")->Detach());
             }
             return std::string(XmlNode::Value(other->Find("B/Name/*")));
         }},
        {"a heap node linked into a parsed tree goes with the tree", "x",
         [&]() {
             auto root = parse();
             root->Find("B")->AppendNew(XmlNodeKind::Element, "Extra")->AppendNew(XmlNodeKind::Text, "x");
             std::string seen = XmlNode::Value(root->Find("B/Extra/*"));
             root.reset();
             return seen;
         }},
        {"SetValue, TrimLeft and AppendText on parsed nodes make values of their own", "alpha!|alpha!|gamma",
         [&]() {
             auto root = parse();
             XmlNode* name = root->Find("A/Name/*");
             name->AppendText("!");
             XmlNode* beta = root->Find("B/Name/*");
             beta->SetValue("gamma");
             beta->TrimLeft();
             // SetValue on an element renames it, which is why the lookup below uses "Renamed".
             root->Find("A")->SetValue("Renamed");
             // beta is detached after its value was replaced and trimmed, and it is read after the
             // tree is gone.
             std::unique_ptr<XmlNode> kept(beta->Detach());
             std::string seen = std::string(name->Value()) + "|" + XmlNode::Value(root->Find("Renamed/Name/*"));
             root.reset();
             return seen + "|" + kept->Value();
         }},
        {"nodes of two parses in one tree, destroyed in either order", "one|alpha",
         [&]() {
             auto first = parse();
             auto second = parse();
             first->AppendChild(second->Find("A")->Detach());
             std::unique_ptr<XmlNode> back(first->Find("A")->Detach());
             second.reset();
             std::string seen = XmlNode::Value(first->Find("A/Files/F/*"));
             first.reset();
             return seen + "|" + XmlNode::Value(back->Find("Name/*"));
         }},
        {"a tree destroyed before the parser that built it", "beta",
         [&]() {
             XmlParser parser;
             EXPECT_EQ(parser.Parse(text.c_str(), 0), 0);
             std::unique_ptr<XmlNode> root(parser.TakeRoot());
             std::string seen = XmlNode::Value(root->Find("B/Name/*"));
             root.reset();
             return seen;
         }},
        {"the parsed tree cloned, then destroyed", "one",
         [&]() {
             // The temporary tree returned by parse() is destroyed at the end of this statement,
             // so the clone must hold copies of every value.
             std::unique_ptr<XmlNode> copy(parse()->Clone());
             return std::string(XmlNode::Value(copy->Find("A/Files/F/*")));
         }},
        {"a node of a tree the SAX reader built (the comment) outlives its tree", "x y",
         [&]() {
             XmlParser parser;
             // The comment before the root and the attribute are dropped, and the text " x y " is
             // trimmed to "x y".
             EXPECT_EQ(parser.Parse("<!-- c --><Set><A a=\"1\"> x y </A></Set>", 0), 0);
             std::unique_ptr<XmlNode> root(parser.TakeRoot());
             std::unique_ptr<XmlNode> a(root->Find("A")->Detach());
             root.reset();
             return std::string(XmlNode::Value(a->Find("*")));
         }},
        {"halves of one parse destroyed on two threads at once", "gone",
         [&]() {
             auto root = parse();
             XmlNode* a = root->Find("A")->Detach();
             XmlNode* b = root->Find("B")->Detach();
             root.reset();
             // The two detached halves come from the same parse and are deleted on two threads at
             // once. The case passes if neither thread crashes and the sanitizers report nothing.
             std::thread one([a] { delete a; });
             std::thread two([b] { delete b; });
             one.join();
             two.join();
             return std::string("gone");
         }},
    };
    for (const Case& c : cases) EXPECT_EQ(c.run(), c.expected) << c.reason;
}

// Counts lines and bytes and folds the text into a checksum.
class CountingOutput : public XmlOutput {
public:
    // Folds each byte into a base-131 checksum, so two outputs of the same length can be compared
    // by content without storing them.
    int32_t Write(const char* text) override {
        for (; *text; ++text, ++bytes) {
            lines += *text == '\n';
            sum = sum * 131 + static_cast<unsigned char>(*text);
        }
        return 0;
    }

    long long lines = 0;
    long long bytes = 0;
    uint64_t sum = 0;
};

// Builds depth elements named d, each the only child of the one above, with a "bottom" text under
// the last one.
std::unique_ptr<XmlNode> DeepTree(int depth) {
    auto deep = std::make_unique<XmlNode>(XmlNodeKind::Element, "d");
    XmlNode* tip = deep.get();
    for (int i = 1; i < depth; ++i) tip = tip->AppendNew(XmlNodeKind::Element, "d");
    tip->AppendNew(XmlNodeKind::Text, "bottom");
    return deep;
}

// Cloning or freeing 300000 levels by recursion would overflow the stack, so simply finishing is
// the check. The loop then walks down to confirm the clone's depth.
TEST(XmlNodeTest, DeepAndLongTreesNeedNoRecursion) {
    const int kCount = 300000;
    // Cloned and freed: no recursion over the depth.
    auto deep = DeepTree(kCount);
    std::unique_ptr<XmlNode> copy(deep->Clone());
    ASSERT_NE(copy, nullptr);
    const XmlNode* node = copy.get();
    int depth = 1;
    while (node->FirstChild()->IsElement()) {
        node = node->FirstChild();
        ++depth;
    }
    EXPECT_EQ(depth, kCount);
    EXPECT_STREQ(XmlNode::Value(node->FirstChild()), "bottom");
    copy.reset();
    deep.reset();

    // Written (indentation makes the output grow with the square of the depth).
    auto written = DeepTree(2000);
    std::unique_ptr<XmlNode> writtenCopy(written->Clone());
    CountingOutput original, copied;
    EXPECT_EQ(written->Write(original, 0), 0);
    EXPECT_EQ(writtenCopy->Write(copied, 0), 0);
    // 2000 elements give an open line and a close line each, plus one text line: 4001.
    EXPECT_EQ(original.lines, 2LL * 2000 + 1);
    // Tabs of both tag lines at levels 0..1999, "<d>\n" and "</d>\n", the text line.
    EXPECT_EQ(original.bytes, 2LL * (2000 * 1999 / 2) + 2000 * 9 + (2000 + 7));
    // The clone must write identical output: the same line count, the same byte count (2*1999000 +
    // 18000 + 2007 = 4018007 by the formula above) and the same checksum.
    EXPECT_EQ(copied.lines, original.lines);
    EXPECT_EQ(copied.bytes, original.bytes);
    EXPECT_EQ(copied.sum, original.sum);

    auto wide = std::make_unique<XmlNode>(XmlNodeKind::Element, "w");
    XmlNode* last = wide->AppendNew(XmlNodeKind::Element, "c");
    // Each InsertNewAfter on the newest sibling extends the row, giving kCount+1 children of w.
    // Two lines per child plus the two lines of w make 600004.
    for (int i = 0; i < kCount; ++i) last = last->InsertNewAfter(XmlNodeKind::Element, "c");
    CountingOutput siblings;
    EXPECT_EQ(wide->Write(siblings, 0), 0);
    EXPECT_EQ(siblings.lines, 2LL * (kCount + 1) + 2);
    wide.reset();

    // A top node followed by a long chain of top-level siblings.
    XmlNode chain(XmlNodeKind::Element, "s");
    // Nothing is written: the 300000 text siblings after a top node are only built, and the test
    // then ends with chain going out of scope.
    XmlNode* tail = &chain;
    for (int i = 0; i < kCount; ++i) tail = tail->InsertNewAfter(XmlNodeKind::Text, "t");
}

// Builds depth nested <e> elements around a single "x".
std::string Nested(int depth) {
    std::string text;
    for (int i = 0; i < depth; ++i) text += "<e>";
    text += "x";
    for (int i = 0; i < depth; ++i) text += "</e>";
    return text;
}

// 256 levels parse and keep their full depth, while 257 levels, and also 200000, are refused with
// status 1.
TEST(XmlParseTest, NestingIsBoundedBeforeTheStackIs) {
    Parsed ok = ParseText(Nested(256));
    ASSERT_EQ(ok.status, 0);
    const XmlNode* node = ok.root.get();
    int depth = 1;
    while (node->FirstChild()->IsElement()) {
        node = node->FirstChild();
        ++depth;
    }
    EXPECT_EQ(depth, 256);
    EXPECT_STREQ(XmlNode::Value(node->FirstChild()), "x");

    EXPECT_EQ(ParseText(Nested(257)).status, 1);
    EXPECT_EQ(ParseText(Nested(200000)).status, 1) << "refused, not a crash";

    // Depth reached through entity replacement texts counts the same.
    std::string chain = "<!DOCTYPE a [<!ENTITY e0 \"<x/>\">";
    // Each entity e_i expands to an <x> wrapping e_{i-1}, so &e1999; reaches about 2000 levels
    // only after replacement, and the limit must count that depth too.
    for (int i = 1; i < 2000; ++i)
        chain += "<!ENTITY e" + std::to_string(i) + " \"<x>&e" + std::to_string(i - 1) + ";</x>\">";
    chain += "]><a>&e1999;</a>";
    EXPECT_EQ(ParseText(chain).status, 1);
}

// XmlLibraryVersion fills the record and returns 0 only when its first field is 20. With any other
// value it returns -1 and leaves the fields as they were.
TEST(XmlVersionTest, FilledOnlyForARecordOfTwentyBytes) {
    VersionRecord record = {20, 0, 0, 0, 0};
    EXPECT_EQ(XmlLibraryVersion(record), 0);
    EXPECT_EQ(record.major, 3u);
    EXPECT_EQ(record.minor, 0u);
    EXPECT_EQ(record.build, 2157u);
    EXPECT_EQ(record.fifth, 2u);

    VersionRecord other = {148, 9, 9, 9, 9};
    EXPECT_EQ(XmlLibraryVersion(other), -1);
    EXPECT_EQ(other.major, 9u);
    EXPECT_EQ(other.build, 9u);
}

class XmlFileTest : public ::testing::Test {
protected:
    TestRoot root_;
};

// XmlFileOutput writes through a descriptor it does not close. A null text returns 0, and once the
// output object is gone the descriptor still accepts a zero-byte write.
TEST_F(XmlFileTest, FileOutputWritesTheTree) {
    int fd = win::_open("C:\\tree.xml", win::_O_WRONLY | win::_O_CREAT | win::_O_TRUNC | win::_O_BINARY,
                        win::_S_IREAD | win::_S_IWRITE);
    ASSERT_GE(fd, 0);
    {
        XmlFileOutput output(fd);
        EXPECT_EQ(output.Write(nullptr), 0);
        EXPECT_EQ(SampleTree()->Write(output, 0), 0);
    }
    EXPECT_EQ(win::_write(fd, "", 0), 0) << "the descriptor stays open";
    EXPECT_EQ(win::_close(fd), 0);
    EXPECT_EQ(ReadHostFile(root_.HostPath("C:\\tree.xml")), kSampleText);
}

// Writes through a read-only descriptor or a closed one fail with 2, and the tree writer passes
// that code on. The file stays empty.
TEST_F(XmlFileTest, FileOutputOnAReadOnlyOrClosedDescriptorFails) {
    WriteHostFile(root_.HostPath("C:\\ro.xml"), "");
    int fd = win::_open("C:\\ro.xml", win::_O_RDONLY);
    ASSERT_GE(fd, 0);
    auto tree = SampleTree();
    {
        XmlFileOutput output(fd);
        EXPECT_EQ(output.Write("<x>\n"), 2);
        EXPECT_EQ(tree->Write(output, 0), 2);
    }
    ASSERT_EQ(win::_close(fd), 0);
    XmlFileOutput closed(fd);
    EXPECT_EQ(closed.Write("text"), 2);
    EXPECT_EQ(tree->Write(closed, 0), 2);
    EXPECT_EQ(ReadHostFile(root_.HostPath("C:\\ro.xml")), "");
}

// ParseFile reads from the emulated drive, where path case does not matter, so "c:\\LATIN1.XML"
// opens latin1.xml. The file without a declaration is read as UTF-8, and the one that declares
// ISO-8859-1 is converted, so both give the same UTF-8 bytes.
TEST_F(XmlFileTest, ParseFileDecodesByTheDeclaration) {
    WriteHostFile(root_.HostPath("C:\\utf8.xml"), "<a>\n\t\xC3\xA9t\xC3\xA9\n</a>\n");
    WriteHostFile(root_.HostPath("C:\\latin1.xml"), "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><a>\xE9t\xE9</a>");
    for (const char* path : {"C:\\utf8.xml", "c:\\LATIN1.XML"}) {
        XmlParser parser;
        EXPECT_EQ(parser.ParseFile(path), 0) << path;
        std::unique_ptr<XmlNode> root(parser.TakeRoot());
        EXPECT_STREQ(XmlNode::Value(XmlNode::FirstChild(root.get())), "\xC3\xA9t\xC3\xA9") << path;
    }
    XmlParser missing;
    // A missing file returns 1 and leaves no root, while an empty or null path returns 2.
    EXPECT_EQ(missing.ParseFile("C:\\missing.xml"), 1);
    EXPECT_EQ(missing.TakeRoot(), nullptr);
    XmlParser empty;
    EXPECT_EQ(empty.ParseFile(""), 2);
    EXPECT_EQ(empty.ParseFile(nullptr), 2);
}

}  // namespace
