// Engine tests over a real package database: packages built with
// makepkg.sh and installed through the package manager, and an engine whose
// messages are recorded.
#pragma once

#include <algorithm>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "federation/zrk/zrklib/zrkapi.h"
#include "support/installfixture.h"
#include "support/packagebuilder.h"

// The names of the installed packages, sorted and ";"-joined.
inline std::string InstalledPackages() {
    ZRKResultList results;
    if (ZRK::Query(nullptr, &results, nullptr) != 0) return "<query failed>";
    std::vector<std::string> names;
    for (int i = 0; i < results.Length(); ++i) names.push_back(std::string(results.Item(i)->name));
    std::sort(names.begin(), names.end());
    std::string out;
    for (const auto& n : names) out += (out.empty() ? "" : ";") + n;
    return out;
}

// Records what the engine shows (ShowMessage is silent in the base).
class RecordingInstallation : public TestInstallation {
public:
    using Installation::ccpCatalogue;
    using Installation::ccpInstallIni;
    using Installation::ccpLogFile;
    using TestInstallation::TestInstallation;
    void ShowMessage(const char* sid, int layout) override {
        messages.push_back(std::string(sid) + "/" + std::to_string(layout));
    }
    std::vector<std::string> messages;
};

class PackageFixture : public InstallFixture {
protected:
    void SetUp() override {
        InstallFixture::SetUp();
        win::_mkdir("C:\\pkgs");
    }
    // Writes a file at a Windows path, making its directories.
    void PutFile(const std::string& winPath, const std::string& content) {
        std::string host = root_->HostPath(winPath);
        std::filesystem::create_directories(std::filesystem::path(host).parent_path());
        WriteHostFile(host, content);
    }
    // A fresh machine for the next row of a table.
    void FreshMachine() {
        TearDown();
        SetUp();
    }

    // Header text of the dependencies on the named packages (any version).
    static std::string DependsOn(const std::vector<std::string>& names) {
        std::string xml = "\t<Dependencies>\n";
        for (const auto& n : names)
            xml += "\t\t<Dependency>\n\t\t\t<Name>" + n + "</Name>\n\t\t\t<Version>1.0+</Version>\n\t\t</Dependency>\n";
        return xml + "\t</Dependencies>\n";
    }
    static std::string Application() { return "\t<Application/>\n"; }

    // Builds a package installed under C:\Apps\<name> and installs it.
    void InstallPackage(const std::string& name, const std::string& extra = "",
                        const std::vector<zrktest::Entry>& entries = {}) {
        std::vector<zrktest::Entry> files = entries;
        if (files.empty()) files.push_back({name + ".txt", "file of " + name});
        std::string file = zrktest::PackageBuilder(*root_).Package(name, "1.0", "C:\\Apps\\" + name, files, extra);
        ZRKResultList results;
        ASSERT_EQ(0, ZRK::Install(file.c_str(), nullptr, &results)) << name;
    }
    // Installs several packages as one transaction (needed for packages that
    // depend on each other).
    void InstallTogether(const std::vector<std::pair<std::string, std::string>>& packages) {
        DynStringList files;
        for (const auto& p : packages)
            files.Add(zrktest::PackageBuilder(*root_)
                          .Package(p.first, "1.0", "C:\\Apps\\" + p.first, {{p.first + ".txt", p.first}}, p.second)
                          .c_str());
        ZRKResultList results;
        ASSERT_EQ(0, ZRK::Install(&files, nullptr, &results, nullptr, nullptr));
    }
    static std::string Installed() { return InstalledPackages(); }
};
