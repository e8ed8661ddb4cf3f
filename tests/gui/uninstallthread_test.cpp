// The package-removal worker on a fresh machine with real packages: it
// removes the installed packages of its list one by one, showing each one's
// description after the label's text and filling the bar per package; it
// skips names that are not installed; it stops at the first failing removal
// and reports that code through the join; a Japanese description arrives
// intact. With the same packages: a cancel made between two installs ends
// the run as cancelled.
#include <QApplication>
#include <QLabel>
#include <QProgressBar>
#include <atomic>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "federation/zrk/zrklib/zrkapi.h"
#include "gui/guitest.h"
#include "install/crossinstall/wizard/guiprogressproxy.h"
#include "install/crossinstall/wizard/guithread.h"
#include "install/crossinstall/wizard/uninstallthread.h"
#include "platform/win.h"
#include "support/packagebuilder.h"
#include "support/testroot.h"

namespace {

using zrktest::Entry;

const char kJapanese[] = "日本語のパッケージ「ガンマ」";

// The bar's values and, at each reset of the bar (one per package), the
// label's text: the worker sets the label just before it resets the bar.
class Timeline {
public:
    Timeline(QProgressBar* bar, QLabel* label) {
        gui::testing::SetBarObserver([this, bar, label](QProgressBar* b, int value) {
            if (b != bar) return;
            if (value < 0) {
                labels.push_back(label->text().toStdString());
                packages.emplace_back();
            } else if (!packages.empty()) {
                packages.back().push_back(value);
            }
        });
    }
    ~Timeline() { gui::testing::SetBarObserver(nullptr); }

    std::vector<std::string> labels;
    // The values each package's bar got after its reset.
    std::vector<std::vector<int>> packages;
};

class UninstallThreadTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(win::_mkdir("C:\\pkgs"), 0);
        // alpha and beta have the same shape, so their removals report alike.
        for (const char* name : {"alpha", "beta", "gamma"}) {
            std::string root = std::string("C:\\Apps\\") + name;
            Install(builder_.Package(name, "1.0", root, {{"bin/", ""}, {"bin/tool.exe", name}, {"readme.txt", "x"}}));
        }
        Install(builder_.Package("libx", "1.0", "C:\\Apps\\libx", {{"lib.dll", "lib"}}));
        Install(builder_.Package("appx", "1.0", "C:\\Apps\\appx", {{"app.exe", "app"}},
                                 "\t<Dependencies>\n\t\t<Dependency>\n\t\t\t<Name>libx</Name>\n\t\t\t<Version>1.0"
                                 "</Version>\n\t\t</Dependency>\n\t</Dependencies>\n"));
        // gamma's description in Japanese, as a localized package carries it.
        std::string db = root_.HostPath("C:\\WINDOWS\\kxtzrk.db");
        std::string text = ReadHostFile(db);
        size_t at = text.find("gamma package");
        ASSERT_NE(at, std::string::npos);
        text.replace(at, std::string("gamma package").size(), kJapanese);
        WriteHostFile(db, text);
    }

    void Install(const std::string& file) {
        ZRKResultList results;
        ASSERT_EQ(ZRK::Install(file.c_str(), nullptr, &results), 0) << file;
    }

    std::set<std::string> Installed() {
        ZRKResultList results;
        EXPECT_EQ(ZRK::Query(nullptr, &results, nullptr), 0);
        std::set<std::string> names;
        for (int i = 0; i < results.Count(); ++i) names.insert(results.Item(i)->name.GetPointer());
        return names;
    }

    // A record as the wizards fill it: the fixture's bar and label.
    void Fill(UninstallArgs& args) {
        args.progress = &proxy_;
        args.SetLabel(&label_);
    }

    // Starts the worker as the wizards do, waits for the done flag while
    // the event loop runs, joins it and answers its exit code.
    uint32_t Run(UninstallArgs& args) {
        args.done = &done_;
        ThreadHandle handle = nullptr;
        EXPECT_EQ(gui::StartWorker(&handle, UninstallThread, &args), 0);
        EXPECT_TRUE(guitest::ProcessUntil([&] { return done_.load() == 1; }, 60000));
        uint32_t code = 12345;
        EXPECT_EQ(gui::JoinWorker(&code, handle), 0);
        return code;
    }

    TestRoot root_;
    zrktest::PackageBuilder builder_{root_};
    std::atomic<int32_t> done_{0};
    QLabel label_{QStringLiteral("Uninstalling:")};
    QProgressBar bar_;
    GuiProgressProxy proxy_{&bar_, qApp};
};

TEST_F(UninstallThreadTest, RemovesInstalledPackagesOneByOne) {
    UninstallArgs args;
    Fill(args);
    label_.setText(QStringLiteral("changed after the record was filled"));
    // An empty piece, as a doubled ";" in install.ini gives, names nothing.
    args.names.Split("alpha;ghost;;gamma;beta", ";");
    ASSERT_EQ(args.names.Count(), 5);
    Timeline timeline(&bar_, &label_);

    EXPECT_EQ(Run(args), 0u);
    EXPECT_EQ(done_.load(), 1);
    EXPECT_EQ(timeline.labels,
              (std::vector<std::string>{"Uninstalling:  alpha package", std::string("Uninstalling:  ") + kJapanese,
                                        "Uninstalling:  beta package"}));
    ASSERT_EQ(timeline.packages.size(), 3u);
    for (const std::vector<int>& values : timeline.packages) {
        ASSERT_FALSE(values.empty());
        EXPECT_EQ(values.back(), 100) << "the bar is filled after each package";
    }
    EXPECT_EQ(label_.text().toStdString(), "Uninstalling:  beta package");
    EXPECT_EQ(bar_.value(), 100);
    EXPECT_EQ(Installed(), (std::set<std::string>{"appx", "libx"}));
    EXPECT_EQ(win::GetFileAttributesA("C:\\Apps\\gamma\\bin\\tool.exe"), win::INVALID_FILE_ATTRIBUTES);
}

TEST_F(UninstallThreadTest, StopsAtTheFirstFailingRemoval) {
    UninstallArgs args;
    Fill(args);
    args.names.Split("alpha;libx;beta", ";");
    Timeline timeline(&bar_, &label_);

    EXPECT_EQ(Run(args), static_cast<uint32_t>(ZRK_ERR_DEPENDENCY)) << "appx still needs libx";
    EXPECT_EQ(timeline.labels,
              (std::vector<std::string>{"Uninstalling:  alpha package", "Uninstalling:  libx package"}));
    EXPECT_EQ(bar_.value(), 100) << "the failed package's bar is filled too";
    EXPECT_EQ(Installed(), (std::set<std::string>{"appx", "beta", "gamma", "libx"})) << "beta is not removed";
    bool dependencyRecord = false;
    for (int i = 0; i < args.results.Count(); ++i) {
        if (args.results.Item(i)->code == ZRK_ERR_DEPENDENCY) dependencyRecord = true;
    }
    EXPECT_TRUE(dependencyRecord) << "the owner gets the records to resolve the dependency";
}

TEST_F(UninstallThreadTest, ForcedRemovalTakesTheDependentsAlong) {
    UninstallArgs args;
    Fill(args);
    args.standard = 0;
    args.names.Add("libx");
    EXPECT_EQ(Run(args), 0u);
    EXPECT_EQ(Installed(), (std::set<std::string>{"alpha", "beta", "gamma"}));
}

TEST_F(UninstallThreadTest, NothingInstalledEndsWithZeroAndLeavesLabelAndBar) {
    UninstallArgs args;
    Fill(args);
    args.names.Split("ghost;phantom", ";");
    EXPECT_EQ(Run(args), 0u);
    EXPECT_EQ(label_.text(), QStringLiteral("Uninstalling:"));
    EXPECT_EQ(bar_.value(), 0);
    EXPECT_EQ(args.results.Count(), 0);
    EXPECT_EQ(Installed().size(), 5u);

    UninstallArgs empty;
    EXPECT_EQ(Run(empty), 0u) << "an empty list, no label, no proxy";
}

// The install worker's pattern: a reset before each package. A cancel
// confirmed after the first package must not be wiped by the second reset:
// the package manager stops the second install with 25.
class ProxyWithPackagesTest : public UninstallThreadTest {};

TEST_F(ProxyWithPackagesTest, CancelBetweenTwoInstallsStopsTheSecond) {
    std::string first = builder_.Package("delta", "1.0", "C:\\Apps\\delta", {{"d.txt", "d"}});
    std::string second = builder_.Package("epsilon", "1.0", "C:\\Apps\\epsilon", {{"e.txt", "e"}});
    GuiProgressProxy& proxy = proxy_;
    struct Work {
        GuiProgressProxy* proxy;
        std::string files[2];
        int32_t codes[2];
    } work{&proxy, {first, second}, {-1, -1}};
    ThreadHandle handle = nullptr;
    ASSERT_EQ(gui::StartWorker(
                  &handle,
                  [](void* argument) -> uint32_t {
                      auto* w = static_cast<Work*>(argument);
                      for (int i = 0; i < 2; ++i) {
                          w->proxy->Reset();
                          DynStringList files;
                          files.Add(w->files[i].c_str());
                          ZRKResultList results;
                          w->codes[i] = ZRK::Install(&files, nullptr, &results, w->proxy, nullptr);
                          // The user confirms Cancel while the worker is between packages.
                          if (i == 0) w->proxy->Cancel(1);
                      }
                      w->proxy->Finish();
                      return static_cast<uint32_t>(w->codes[1]);
                  },
                  &work),
              0);
    uint32_t code = 0;
    ASSERT_EQ(gui::JoinWorker(&code, handle), 0);
    EXPECT_EQ(work.codes[0], 0);
    EXPECT_EQ(work.codes[1], ZRK_ERR_ABORTED);
    EXPECT_EQ(code, static_cast<uint32_t>(ZRK_ERR_ABORTED));
    std::set<std::string> installed = Installed();
    EXPECT_TRUE(installed.count("delta"));
    EXPECT_FALSE(installed.count("epsilon")) << "the cancelled install was rolled back";
}

}  // namespace
