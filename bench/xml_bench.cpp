// Writes and parses a package database of 5,000 packages through the XML
// library and compares with `xmllint --noout` on the same file. Prints the
// times and the ratios (goal for parsing: at most 3).
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include <unistd.h>

#include "common/xml.h"
#include "platform/wincrt.h"

namespace {

using Clock = std::chrono::steady_clock;

// Elapsed time since `since` on the steady clock, in seconds.
double Seconds(Clock::time_point since) { return std::chrono::duration<double>(Clock::now() - since).count(); }

// Appends an element named name with a single text child holding text.
void Text(XmlNode* parent, const char* name, const std::string& text) {
    parent->AppendNew(XmlNodeKind::Element, name)->AppendNew(XmlNodeKind::Text, text.c_str());
}

// A database shaped like the package manager's: ZRKHeaderSet of ZRKHeader
// entries with their header fields, files and devices.
std::unique_ptr<XmlNode> Database(int packages) {
    // Only the root is held by unique_ptr. Each ZRKHeader is allocated with new and linked into
    // the tree below.
    auto set = std::make_unique<XmlNode>(XmlNodeKind::Element, "ZRKHeaderSet");
    XmlNode* last = nullptr;
    for (int p = 0; p < packages; ++p) {
        auto header = new XmlNode(XmlNodeKind::Element, "ZRKHeader");
        const std::string name = "package-" + std::to_string(p);
        Text(header, "Name", name);
        // The minor version cycles with p % 10: package 13 gets "7.3.2157".
        Text(header, "Version", "7." + std::to_string(p % 10) + ".2157");
        // The text contains &, <, > and non-ASCII bytes, so writing must escape them and parsing
        // must read them back.
        Text(header, "Description", "Printer tools & drivers <" + name + "> f\xC3\xBCr Dru\xC3\xA7ker");
        Text(header, "Filename", "C:\\media\\" + name + ".zrk");
        Text(header, "FileSize", std::to_string(100000 + p));
        Text(header, "InstallRoot", "%TSYROOT%\\" + name);
        Text(header, "Platform", "WinNT");
        Text(header, "Language", "en");
        XmlNode* deps = header->AppendNew(XmlNodeKind::Element, "Dependencies");
        // Depends on package p / 2: package 7 on package-3, and package 0 on itself.
        Text(deps, "Dependency", "package-" + std::to_string(p / 2));
        XmlNode* files = header->AppendNew(XmlNodeKind::Element, "Files");
        // Ten File entries per package, with sizes from 4096 to 40960 in steps of 4096.
        for (int f = 0; f < 10; ++f) {
            XmlNode* file = files->AppendNew(XmlNodeKind::Element, "File");
            Text(file, "Name", "C:\\Program Files\\KX\\" + name + "\\file" + std::to_string(f) + ".dll");
            Text(file, "SHASum", "a9993e364706816aba3e25717850c26c9cd0d89d");
            Text(file, "Size", std::to_string(4096 * (f + 1)));
            Text(file, "Mode", "100666");
        }
        XmlNode* devices = header->AppendNew(XmlNodeKind::Element, "Devices");
        Text(devices, "Device", "KX-" + std::to_string(p));
        // Linked after the previous entry: appending at the end each time
        // would walk all earlier siblings.
        if (last)
            last->InsertAfter(header);
        else
            set->AppendChild(header);
        // Tracks the tail so the next header links straight after it.
        last = header;
    }
    return set;
}

}  // namespace

int main() {
    char dirTemplate[] = "/tmp/xmlbenchXXXXXX";
    if (!mkdtemp(dirTemplate)) return 1;
    const std::string dir = dirTemplate;
    // The emulated drives live under the temporary directory. The Z: path below names the host
    // file through that emulation.
    setenv("WINROOT", (dir + "/winroot").c_str(), 1);
    const std::string hostPath = dir + "/kxtzrk.db";
    std::string winPath = "Z:" + hostPath;
    for (char& c : winPath)
        if (c == '/') c = '\\';

    // Built once, outside every timed span; only writing, parsing and xmllint are measured.
    std::unique_ptr<XmlNode> database = Database(5000);

    // Best of three rounds for each figure.
    double write = 1e9, parse = 1e9, tool = 1e9;
    for (int round = 0; round < 3; ++round) {
        Clock::time_point t = Clock::now();
        // _O_TRUNC makes each round replace the previous file rather than append to it.
        int fd = win::_open(winPath.c_str(), win::_O_WRONLY | win::_O_CREAT | win::_O_TRUNC | win::_O_BINARY,
                            win::_S_IREAD | win::_S_IWRITE);
        if (fd < 0) {
            std::fprintf(stderr, "cannot open %s\n", winPath.c_str());
            return 1;
        }
        XmlFileOutput output(fd);
        // A result of 0 means success. It is checked only after the descriptor is closed and the
        // time recorded.
        int written = database->Write(output, 0);
        // Closing falls inside the timed write.
        win::_close(fd);
        write = std::min(write, Seconds(t));
        if (written != 0) {
            std::fprintf(stderr, "write failed: %d\n", written);
            return 1;
        }

        // The parse time includes reading the whole file into memory.
        t = Clock::now();
        std::ifstream in(hostPath, std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        const std::string bytes = text.str();
        XmlParser parser;
        int status = parser.Parse(bytes.c_str(), static_cast<int32_t>(bytes.size()));
        // root is freed at the end of each round.
        std::unique_ptr<XmlNode> root(parser.TakeRoot());
        parse = std::min(parse, Seconds(t));
        int entries = 0;
        // Counts direct children of the root. Only ZRKHeader entries were linked there, so exactly
        // 5000 are expected.
        for (XmlNode* e = XmlNode::FirstChild(root.get()); e; e = e->NextSibling()) ++entries;
        if (status != 0 || entries != 5000) {
            std::fprintf(stderr, "parse failed: %d, %d entries\n", status, entries);
            return 1;
        }

        t = Clock::now();
        // xmllint --noout parses without printing. Its time includes starting the shell and the
        // process.
        if (std::system(("xmllint --noout " + hostPath).c_str()) != 0) {
            std::fprintf(stderr, "xmllint failed\n");
            return 1;
        }
        tool = std::min(tool, Seconds(t));
    }

    // Opening at the end lets tellg report the file size in bytes.
    std::ifstream sized(hostPath, std::ios::binary | std::ios::ate);
    std::printf(
        "xml 5000 packages (%lld bytes): parse %.3f s, write %.3f s, xmllint --noout %.3f s, "
        "parse ratio %.2f, write ratio %.2f\n",
        static_cast<long long>(sized.tellg()), parse, write, tool, parse / tool, write / tool);
    std::remove(hostPath.c_str());
    // Removes the rest of the temporary directory, including the emulated root.
    std::system(("rm -rf " + dir).c_str());
    return 0;
}
