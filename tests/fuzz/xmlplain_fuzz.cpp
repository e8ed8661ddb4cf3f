// The parser reads the plain form (elements, text, predefined entities)
// directly and hands anything else to the SAX reader. For ASCII text both
// paths must agree: Parse (direct path first) and ParseFile (SAX reader only)
// give the same verdict and, when both parse, trees that write the same.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "common/xml.h"
#include "platform/win.h"

namespace {

class StringOutput : public XmlOutput {
public:
    int32_t Write(const char* text) override {
        text_ += text;
        return 0;
    }
    std::string text_;
};

std::string WriteTree(XmlParser& parser) {
    XmlNode* root = parser.TakeRoot();
    StringOutput out;
    if (root != nullptr && XmlNode::Write(root, out, 0) != 0) abort();
    delete root;
    return out.text_;
}

const char kPath[] = "C:\\plain.xml";

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string text;
    for (size_t i = 0; i < size; ++i) {
        unsigned char c = data[i] & 0x7f;
        if (c != 0) text.push_back(static_cast<char>(c));
    }
    if (text.empty()) return 0;
    win::FILE* f = win::fopen(kPath, "wb");
    if (f == nullptr) return 0;
    bool written = win::fwrite(text.data(), 1, text.size(), f) == text.size();
    if (win::fclose(f) != 0 || !written) return 0;

    XmlParser direct;
    XmlParser sax;
    int directStatus = direct.Parse(text.c_str(), static_cast<int32_t>(text.size()));
    int saxStatus = sax.ParseFile(kPath);
    if ((directStatus == 0) != (saxStatus == 0)) abort();
    if (directStatus == 0 && WriteTree(direct) != WriteTree(sax)) abort();
    return 0;
}
