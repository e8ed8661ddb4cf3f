// Parses arbitrary text; a tree that parses must write out and parse back to
// the same text (the database and package headers rely on that round trip).
#include <cstdint>
#include <cstdlib>
#include <string>

#include "common/xml.h"

namespace {

class StringOutput : public XmlOutput {
public:
    int32_t Write(const char* text) override {
        text_ += text;
        return 0;
    }
    std::string text_;
};

std::string WriteTree(const XmlNode* root) {
    StringOutput out;
    if (XmlNode::Write(root, out, 0) != 0) abort();
    return out.text_;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string text(reinterpret_cast<const char*>(data), size);
    text = text.c_str();  // the parser reads to the first NUL
    XmlParser parser;
    if (parser.Parse(text.c_str(), static_cast<int32_t>(text.size())) != 0) return 0;
    XmlNode* root = parser.TakeRoot();
    if (root == nullptr) return 0;
    std::string first = WriteTree(root);
    delete root;

    XmlParser again;
    if (again.Parse(first.c_str(), static_cast<int32_t>(first.size())) != 0) abort();
    XmlNode* reparsed = again.TakeRoot();
    if (reparsed == nullptr || WriteTree(reparsed) != first) abort();
    delete reparsed;
    return 0;
}
