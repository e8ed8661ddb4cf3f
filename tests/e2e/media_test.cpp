// The sample media as built into the build tree: install.ini names only files
// that are there and only packages that the media carry, the package files
// and the bundle read and verify with the package manager's own readers, the
// packages install under TSYROOT on a fresh machine and go again in the order
// of uninstall_packages, and every catalogue comes with its texts and has
// exactly the English catalogue's ids.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "federation/zrk/zrklib/bundles.h"
#include "federation/zrk/zrklib/zrkapi.h"
#include "federation/zrk/zrklib/zrkpackagefile.h"
#include "platform/win.h"
#include "support/testroot.h"
#include "support/wintools.h"

namespace {

using Ini = std::map<std::string, std::map<std::string, std::string>>;

// Lowers byte by byte, casting through unsigned char so that bytes above 127 never reach
// std::tolower as negative values.
std::string Lower(std::string s) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// Strips spaces, tabs and carriage returns, so lines with Windows line ends parse like the rest;
// for example " a b\r" gives "a b", and an empty or all-blank line gives an empty string because
// both finds return npos.
std::string Trim(const std::string& s) {
    size_t b = s.find_first_not_of(" \t\r");
    size_t e = s.find_last_not_of(" \t\r");
    return b == std::string::npos ? std::string() : s.substr(b, e - b + 1);
}

std::string MediaFile(const std::string& leaf) { return std::string(MEDIA_DIR) + "/" + leaf; }

// The media file as a Windows path (drive Z is the whole host).
std::string MediaWin(const std::string& leaf) {
    // Prefixing before the slash swap turns a host path such as "/m/install.ini" into
    // "Z:\m\install.ini".
    std::string path = "Z:" + MediaFile(leaf);
    for (char& c : path)
        if (c == '/') c = '\\';
    return path;
}

// Sections and keys lower-cased, as the engine compares them.
Ini ReadIni(const std::string& leaf) {
    Ini ini;
    std::istringstream in(ReadHostFile(MediaFile(leaf)));
    std::string line, section;
    while (std::getline(in, line)) {
        line = Trim(line);
        if (line.empty() || line[0] == ';' || line[0] == '#') continue;
        if (line[0] == '[') {
            // The name runs up to the first ']'; a header without one keeps the rest of the line,
            // since npos - 1 copies to the end.
            section = Lower(line.substr(1, line.find(']') - 1));
            // Registers the section even if it has no keys, so count() in the tests sees empty
            // sections.
            ini[section];
            continue;
        }
        size_t eq = line.find('=');
        // Only keys are lower-cased, values keep their case; a key before any header lands in the
        // "" section, a repeated key keeps its last value, and lines without '=' are dropped.
        if (eq != std::string::npos) ini[section][Lower(Trim(line.substr(0, eq)))] = Trim(line.substr(eq + 1));
    }
    return ini;
}

// Items are not trimmed; "a;;b" gives "a", "" and "b", an empty list gives no items, and a
// trailing ';' adds no empty last item.
std::vector<std::string> Split(const std::string& list) {
    std::vector<std::string> items;
    std::istringstream in(list);
    std::string item;
    while (std::getline(in, item, ';')) items.push_back(item);
    return items;
}

// Every package file of the media opened, bundles expanded: name to header
// facts.
struct PackageFacts {
    std::string version, root;
    // True only when Verify() returned 0 for the last file read under this name.
    bool verified = false;
    std::vector<std::string> languages;  // "tag name version" of each record
    std::vector<std::string> dependencies;
};

std::map<std::string, PackageFacts> ReadPackages(const std::vector<std::string>& files) {
    std::map<std::string, PackageFacts> packages;
    ZRKBundleManager bundles;
    StringList paths;
    for (const std::string& f : files) paths.Add(MediaWin(f).c_str());
    // Expand rewrites the list in place, and every path left afterwards is expected to be a plain
    // package, never a bundle.
    EXPECT_EQ(bundles.Expand(paths), 0);
    for (int i = 0; i < paths.Count(); ++i) {
        ZRKPackageFile file(paths.Item(i));
        EXPECT_EQ(file.Get(), 0) << paths.Item(i);
        EXPECT_TRUE(file.IsValidHeader()) << paths.Item(i);
        EXPECT_EQ(ZRKBundleManager::IsBundleFile(file), 0) << paths.Item(i);
        // A file without a name is still checked above but recorded nowhere.
        if (!file.GetName()) continue;
        // A name read twice overwrites version, root and verified but appends its languages and
        // dependencies to the earlier ones.
        PackageFacts& facts = packages[file.GetName()];
        // Null header fields become empty strings, so the tests fail on comparison instead of
        // constructing a string from a null pointer.
        facts.version = file.GetVersion() ? file.GetVersion() : "";
        facts.root = file.GetInstallRoot() ? file.GetInstallRoot() : "";
        facts.verified = file.Verify() == 0;
        ZRKLanguageList languages;
        EXPECT_EQ(file.GetLanguages(languages), 0);
        for (int j = 0; j < languages.Count(); ++j) {
            const ZRKLanguage* l = languages.Item(j);
            facts.languages.push_back(std::string(l->Langtag.GetPointer()) + " " + l->Name.GetPointer() + " " +
                                      l->Version.GetPointer());
        }
        ZRKDependencyList dependencies;
        EXPECT_EQ(file.GetDependencies(dependencies), 0);
        for (int j = 0; j < dependencies.Count(); ++j)
            facts.dependencies.push_back(std::string(dependencies.Item(j)->Name.GetPointer()) + " " +
                                         dependencies.Item(j)->Version.GetPointer());
    }
    return packages;
}

// The required files of every package section, in package order.
std::vector<std::string> RequiredFiles(const Ini& ini) {
    std::vector<std::string> files;
    // std::map iterates the [packages] keys in sorted order, so "package order" here is
    // alphabetical; at() throws std::out_of_range if a named section or its required_install_files
    // key is absent.
    for (const auto& key : ini.at("packages"))
        for (const std::string& f : Split(ini.at(key.first).at("required_install_files"))) files.push_back(f);
    return files;
}

// Members initialise in declaration order, so root_ exists before ini_ reads install.ini, and both
// happen before SetUp.
class Media : public ::testing::Test {
protected:
    // The result is ignored, so a temporary directory that already exists does not fail the test.
    void SetUp() override { win::_mkdir("C:\\WINDOWS\\TEMP"); }

    TestRoot root_;
    Ini ini_ = ReadIni("install.ini");
};

TEST_F(Media, InstallIniNamesWhatTheMediaCarry) {
    ASSERT_EQ(ini_.count("packages"), 1u);
    // Exactly two package sections are expected; all later checks read only these.
    ASSERT_EQ(ini_["packages"].size(), 2u);
    for (const auto& key : ini_["packages"]) {
        ASSERT_EQ(ini_.count(key.first), 1u) << key.first;
        EXPECT_FALSE(ini_[key.first]["name"].empty()) << key.first;
        for (const char* list : {"required_install_files", "optional_install_files"})
            for (const std::string& f : Split(ini_[key.first][list]))
                EXPECT_TRUE(HostFileExists(MediaFile(f))) << key.first << " " << list << ": " << f;
    }
    // The product section comes first: its name is the program group and
    // the detection looks for its server package.
    EXPECT_EQ(ini_["packages"].begin()->first, "tsy");
    EXPECT_EQ(ini_["tsy"]["name"], "KX Tessaly");
    EXPECT_EQ(ini_["tsy"]["version"], "7.0");

    std::map<std::string, PackageFacts> packages = ReadPackages(RequiredFiles(ini_));
    std::set<std::string> removed;
    for (const std::string& name : Split(ini_["tsy"]["uninstall_packages"])) {
        EXPECT_EQ(packages.count(name), 1u) << "uninstall_packages names no package of the media: " << name;
        removed.insert(name);
    }
    // Together with the count check above, every package read from the media must be named; a name
    // listed twice collapses in the set and still passes.
    EXPECT_EQ(removed.size(), packages.size());

    std::vector<std::string> files = Split(ini_["tsy"]["uninstall_files"]);
    EXPECT_NE(std::find(files.begin(), files.end(), "system/system32/KX Tessaly.url"), files.end());
    for (const std::string& f : files)
        EXPECT_TRUE(f.rfind("system/", 0) == 0 || f.rfind("tmp/", 0) == 0 || f.rfind("tsy/", 0) == 0) << f;

    // Every upgrade rule names a rules section; a version from before the
    // package manager has all three kinds of rule.
    for (const auto& rule : ini_["tsy_upgrade_rules"]) EXPECT_EQ(ini_.count(rule.second), 1u) << rule.first;
    // operator[] yields an empty string for a missing version key or section, so an absent rule
    // fails the expectation instead of throwing.
    for (const char* kind : {"move", "remove", "settings"})
        EXPECT_FALSE(ini_[ini_["tsy_upgrade_rules"]["5.6"]][kind].empty()) << kind;
}

TEST_F(Media, PackagesReadAndVerifyWithThePackageManagersReaders) {
    {
        ZRKPackageFile bundle(MediaWin("tsyconsole.zrx").c_str());
        // The bundle answers 1 here, while each path after expansion in ReadPackages must answer
        // 0.
        EXPECT_EQ(ZRKBundleManager::IsBundleFile(bundle), 1);
    }
    std::map<std::string, PackageFacts> packages = ReadPackages(RequiredFiles(ini_));
    std::set<std::string> names;
    for (const auto& p : packages) {
        names.insert(p.first);
        EXPECT_TRUE(p.second.verified) << p.first;
        EXPECT_EQ(p.second.version, ini_["tsy"]["version"]) << p.first;
        // The install root must start with the placeholder that the install test resolves through
        // the TSYROOT registry value.
        EXPECT_EQ(p.second.root.rfind("%TSYROOT%", 0), 0u) << p.first;
    }
    EXPECT_EQ(names, (std::set<std::string>{"tsyplugin", "tsyconsole", "tsyconsole-de"}));
    EXPECT_EQ(packages["tsyconsole-de"].languages, std::vector<std::string>{"de tsyconsole 7.0"});
    EXPECT_EQ(packages["tsyconsole"].dependencies, std::vector<std::string>{"tsyplugin 7.0+"});
}

TEST_F(Media, PackagesInstallUnderTsyrootAndGoInTheUninstallOrder) {
    const std::string dir = "C:\\Program Files\\KX Tessaly";
    String value(dir.c_str());
    // Sets the value that %TSYROOT% in every package's install root refers to, so the files land
    // under dir.
    ASSERT_EQ(ZRK::SetRegistryValue("TSYROOT", &value), 0);

    DynStringList files;
    for (const std::string& f : RequiredFiles(ini_)) files.Add(MediaWin(f).c_str());
    ZRKResultList results;
    ASSERT_EQ(ZRK::Install(&files, nullptr, &results, nullptr, nullptr), 0);
    std::set<std::string> installed;
    // Every package result must carry code 0, and the set of names must match the three packages
    // the media carry.
    for (int i = 0; i < results.Count(); ++i) {
        EXPECT_EQ(results.Item(i)->code, 0) << results.Item(i)->name.GetPointer();
        installed.insert(results.Item(i)->name.GetPointer());
    }
    EXPECT_EQ(installed, (std::set<std::string>{"tsyplugin", "tsyconsole", "tsyconsole-de"}));
    // ReadWin returns "<missing>" for an absent file, as the loop below relies on, so a missing
    // readme fails as a mismatch.
    EXPECT_EQ(ReadWin((dir + "\\doc\\readme_en.txt").c_str()), ReadHostFile(MediaFile("readme_en.txt")));
    EXPECT_EQ(ReadWin((dir + "\\doc\\readme_de.txt").c_str()), ReadHostFile(MediaFile("readme_de.txt")));
    for (const char* f : {"\\kxtessald.exe", "\\webconsole\\index.html", "\\webconsole\\lang\\messages_en.txt",
                          "\\webconsole\\lang\\messages_de.txt"})
        EXPECT_NE(ReadWin((dir + f).c_str()), "<missing>") << f;
    // The server's PostInstall ran the stand-in, which logs beside itself.
    const std::string serverLog = dir + "\\kxtessald.log";
    EXPECT_EQ(ReadWin(serverLog.c_str()), "-k install\n-k start\n");

    // A standard removal takes the names in order and skips what an earlier
    // removal already took along; none of them is refused.
    for (const std::string& name : Split(ini_["tsy"]["uninstall_packages"])) {
        ZRKResultList query;
        // A non-zero query means an earlier removal already took this package along, so it is
        // skipped rather than removed twice.
        if (ZRK::Query(name.c_str(), &query, nullptr) != 0) continue;
        ZRKResultList removed;
        EXPECT_EQ(ZRK::SmartRemove(name.c_str(), &removed, nullptr), 0) << name;
    }
    ZRKResultList left;
    // A null name queries every installed package; zero results means nothing of the media
    // remains.
    EXPECT_EQ(ZRK::Query(nullptr, &left, nullptr), 0);
    EXPECT_EQ(left.Count(), 0);
    EXPECT_EQ(ReadWin(serverLog.c_str()), "-k install\n-k start\n-k stop\n-k uninstall\n");
    // Only the server's log is left of the packages.
    std::vector<std::string> entries;
    win::WIN32_FIND_DATAA found;
    win::HANDLE h = win::FindFirstFileA((dir + "\\*").c_str(), &found);
    ASSERT_NE(h, win::INVALID_HANDLE_VALUE);
    // do-while because FindFirstFileA has already filled found with the first entry; "." and ".."
    // are skipped.
    do {
        std::string name = found.cFileName;
        if (name != "." && name != "..") entries.push_back(name);
    } while (win::FindNextFileA(h, &found));
    win::FindClose(h);
    EXPECT_EQ(entries, std::vector<std::string>{"kxtessald.log"});
}

// [install] id to text of a catalogue.
std::map<std::string, std::string> Catalogue(const std::string& leaf) {
    // Only lines starting with SID_ count; the id is not trimmed, the text is, and a repeated id
    // keeps its last text.
    std::map<std::string, std::string> texts;
    std::istringstream in(ReadHostFile(MediaFile(leaf)));
    std::string line;
    while (std::getline(in, line)) {
        size_t eq = line.find('=');
        if (line.rfind("SID_", 0) == 0 && eq != std::string::npos)
            texts[line.substr(0, eq)] = Trim(line.substr(eq + 1));
    }
    return texts;
}

TEST_F(Media, EveryCatalogueHasTheEnglishIdsAndItsTexts) {
    std::map<std::string, std::string> en = Catalogue("setup_en.loc");
    // A floor on the English count guards against a catalogue that parsed to almost nothing and
    // would make the id comparison trivial.
    ASSERT_GT(en.size(), 200u);
    // English is checked against itself too, which still tests its texts for emptiness and its
    // license and readme files for presence.
    for (const char* code : {"en", "de"}) {
        std::map<std::string, std::string> texts = Catalogue(std::string("setup_") + code + ".loc");
        std::set<std::string> ids, enIds;
        for (const auto& t : texts) {
            ids.insert(t.first);
            EXPECT_FALSE(t.second.empty()) << code << " " << t.first;
        }
        for (const auto& t : en) enIds.insert(t.first);
        EXPECT_EQ(ids, enIds) << code;
        for (const char* text : {"license_", "readme_"})
            EXPECT_TRUE(HostFileExists(MediaFile(text + std::string(code) + ".txt"))) << text << code;
    }
    // operator[] gives an empty string for a missing id, so an absent German welcome text also
    // counts as differing.
    EXPECT_NE(Catalogue("setup_de.loc")["SID_WELCOME"], en["SID_WELCOME"]);
}

TEST_F(Media, IconsAreSixteenPixelIcoFiles) {
    for (const char* leaf : {"tsy_16x16.ico", "tsy_uninstall_16x16.ico"}) {
        std::string ico = ReadHostFile(MediaFile(leaf));
        // In the ICO format a 6-byte header is followed by a 16-byte directory entry, so 22 bytes
        // is the least a one-icon file can have.
        ASSERT_GE(ico.size(), 22u) << leaf;
        // Reads a little-endian 32-bit value; each byte is cast through unsigned char first so
        // that bytes above 127 do not sign-extend.
        auto u32 = [&](size_t at) {
            return static_cast<size_t>(static_cast<unsigned char>(ico[at])) |
                   static_cast<size_t>(static_cast<unsigned char>(ico[at + 1])) << 8 |
                   static_cast<size_t>(static_cast<unsigned char>(ico[at + 2])) << 16 |
                   static_cast<size_t>(static_cast<unsigned char>(ico[at + 3])) << 24;
        };
        EXPECT_EQ(ico.substr(0, 6), std::string("\0\0\1\0\1\0", 6)) << leaf;  // one icon
        EXPECT_EQ(ico.substr(6, 2), "\x10\x10") << leaf;                      // 16 x 16
        // The single directory entry starts at byte 6; its image size sits at 14 and its image
        // offset at 18, so offset plus size equals the file length only if the image runs exactly
        // to the end.
        EXPECT_EQ(u32(14) + u32(18), ico.size()) << leaf;                     // image fills the file
    }
}

}  // namespace
