// Renders the wizards' dialogs to PNG files for people to look at (not a
// test): scripts/render-dialogs.sh runs it under Xvfb. Each picture shows a
// dialog filled as a wizard fills it, some in Asian languages to show that
// their texts render, and every page of the install and uninstall wizards,
// each wizard made and started as setup.exe starts it, in the chosen
// language of the sample media (English unless --lang names another), with
// the directory dialog and the settings page's message boxes as Browse and
// the settings checks show them.
//
//   renderdialogs_helper <output directory> [--lang <code>]
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>

#include "common/library.h"
#include "common/transport.h"
#include "federation/zrk/zrklib/zrkapi.h"
#include "install/crossinstall/wizard/dialoghost.h"
#include "install/crossinstall/wizard/multipurposedisplay_impl.h"
#include "install/crossinstall/wizard/setup_impl.h"
#include "install/crossinstall/wizard/textpane.h"
#include "install/crossinstall/wizard/tsymbox.h"
#include "install/crossinstall/wizard/uninstaller_impl.h"
#include "install/crossinstall/wizard/wizard.h"
#include "platform/win.h"
#include "support/cmdargs.h"
#include "support/testroot.h"
#include "support/wintools.h"

namespace {

const uint32_t kDialogFlags = 0xd0;  // title bar and dialog border, no system menu

// Set once by main from its first argument; Save writes every picture here.
QString outputDir;
// Passed to the install and uninstall wizards as "-l"; main replaces it when --lang is given.
std::string language = "en";
// Counts unwritten pictures, unstarted libraries and modal renders that showed nothing; main exits
// with 1 when it is not zero.
int failures = 0;

// Runs events for the whole period even when none are pending, in slices of up to 20 ms, so that
// layout and painting have time to finish.
void Settle(int ms) {
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < ms) QApplication::processEvents(QEventLoop::AllEvents, 20);
}

// The widget is shown and left to settle for 300 ms before grab(), so the picture shows the
// painted window. A name of "readme" gives <output directory>/readme.png. The path of each written
// picture goes to stdout, and a failed save goes to stderr and counts as a failure.
void Save(QWidget* widget, const char* name) {
    widget->show();
    Settle(300);
    QString path = QDir(outputDir).filePath(QString::fromLatin1(name) + QStringLiteral(".png"));
    if (!widget->grab().save(path)) {
        std::fprintf(stderr, "could not write %s\n", qPrintable(path));
        ++failures;
        return;
    }
    std::printf("%s\n", qPrintable(path));
}

// The list starts with an empty line and then has one line per entry, the shape the dependency
// test reads back ("\ntsyconsole\n"). Setting the cursor to 0,0 brings the view back to the top
// after the inserts. The caller owns the dialog and must keep it alive past Save.
std::unique_ptr<MultiPurposeDisplay_Impl> FilledDisplay(QWidget* parent, const QString& caption, const QString& pre,
                                                        const QStringList& lines, const QString& post) {
    auto dialog = std::make_unique<MultiPurposeDisplay_Impl>(parent, nullptr, true, kDialogFlags);
    dialog->setWindowTitle(caption);
    dialog->lblPreBox->setText(pre);
    dialog->lblPostBox->setText(post);
    dialog->mleMultiPurpose->insert(QStringLiteral("\n"));
    for (const QString& line : lines) dialog->mleMultiPurpose->insert(line + QStringLiteral("\n"));
    dialog->mleMultiPurpose->setCursorPosition(0, 0);
    return dialog;
}

// A plain two-page Wizard without the installer's logic: a welcome label and a licence page
// holding a TextPane. next() moves to the second page so that both pages are saved.
void RenderWizard() {
    Wizard wizard(nullptr, "setup", false, 0x3b0);
    wizard.setWindowTitle(QStringLiteral("KX Tessaly Setup"));
    auto* welcome = new QLabel(QStringLiteral("Welcome to the KX Tessaly setup."), &wizard);
    auto* licence = new QWidget(&wizard);
    auto* layout = new QVBoxLayout(licence);
    auto* pane = new TextPane(licence);
    pane->insert(QStringLiteral("Licence agreement\n\nPlease read the following terms...\n"));
    layout->addWidget(pane);
    wizard.addPage(welcome, QStringLiteral("Step 1 of 5"));
    wizard.addPage(licence, QStringLiteral("Step 2 of 5"));
    wizard.helpButton()->hide();
    wizard.resize(560, 400);
    Save(&wizard, "wizard-welcome");
    wizard.next();
    Save(&wizard, "wizard-licence");
}

// Runs open, which brings up a message box or modal dialog through the
// dialog host, shows it for real and saves it as name, then closes it (a
// box with its first button).
void SaveModal(const char* name, const std::function<void()>& open) {
    // Tells the dialog host to show the dialog itself instead of taking a scripted answer.
    gui::testing::SetDialogHandler([](const gui::DialogRequest&) { return gui::testing::kShowForReal; });
    bool saved = false;
    // The zero-delay timer is queued before open() and runs inside the modal event loop that
    // open() enters, when the dialog is the active modal widget. Closing the dialog from here is
    // what lets open() return.
    QTimer::singleShot(0, [&] {
        QWidget* shown = QApplication::activeModalWidget();
        if (!shown) return;
        Save(shown, name);
        saved = true;
        // A message box is closed by clicking the first push button found under it; any other
        // dialog is rejected.
        if (auto* dialog = qobject_cast<QDialog*>(shown)) {
            if (auto* button = shown->findChild<QPushButton*>()) {
                if (qobject_cast<QMessageBox*>(shown)) {
                    button->click();
                    return;
                }
            }
            dialog->reject();
        }
    });
    open();
    // Clears the handler so that no later dialog is shown for real.
    gui::testing::SetDialogHandler(nullptr);
    // saved stays false when no modal widget was up as the timer ran.
    if (!saved) {
        std::fprintf(stderr, "%s: nothing was shown\n", name);
        ++failures;
    }
}

// The install wizard as setup.exe starts it over an installation of
// version 5.6 from before the package manager (so every page stays in the
// wizard), with the sample media in C:\media\.
class RenderedSetup : public Setup_Impl {
public:
    // The using declarations make these protected members reachable from the render code.
    RenderedSetup(CommandLine* cmd, const char* setupDir) : Setup_Impl(cmd, setupDir, nullptr, "setup", false, 0x3b0) {}
    using Setup_Impl::iResult;
    using Setup_Impl::pDirectoryDialog;
};

// Makes the directories the installer uses, then copies every regular file (not subdirectories)
// from the host's MEDIA_DIR into C:\media.
void PutMedia() {
    for (const char* dir : {"C:\\media", "C:\\WINDOWS", "C:\\WINDOWS\\TEMP"}) win::_mkdir(dir);
    QDir media(QStringLiteral(MEDIA_DIR));
    for (const QString& name : media.entryList(QDir::Files))
        WriteWin(("C:\\media\\" + name.toStdString()).c_str(), ReadHostFile(media.filePath(name).toStdString()));
}

// Leaves an earlier server and its ini under C:\Old, a ProgramFiles registry value naming C:\Old,
// and an empty key for version 5.6.
void EarlierInstallation() {
    for (const char* dir : {"C:\\Old", "C:\\Old\\conf"}) win::_mkdir(dir);
    WriteWin("C:\\Old\\kxtessald.exe", "server");
    WriteWin("C:\\Old\\kxtessald.ini", "[httpd settings]\r\nPortNumber=8100\r\n");
    DynStringList names;
    DynStringList values;
    names.Add("ProgramFiles");
    values.Add("C:\\Old");
    Installation::SetRegistryValues("SOFTWARE\\Kestmoor\\KX Tessaly", names, values);
    Installation::SetRegistryValues("SOFTWARE\\Kestmoor\\KX Tessaly\\5.6", DynStringList(), DynStringList());
}

// LibraryStart must give 1 and TransportStart 0; otherwise nothing is rendered. The wizard lives
// in an inner scope so that it is destroyed before the transport and library are stopped.
void RenderInstallWizard() {
    WriteWin("C:\\kxtrace.ini", "");
    WriteWin("C:\\kxtrace.log", "");
    if (LibraryStart() != 1 || TransportStart() != 0) {
        std::fprintf(stderr, "could not start the library\n");
        ++failures;
        return;
    }
    PutMedia();
    EarlierInstallation();
    {
        CmdArgs cmd({"-l", language});
        RenderedSetup setup(cmd.get(), "C:\\media\\");
        setup.Init(cmd.get());
        setup.FillSummary();
        setup.SetResultText();
        // Fixed values, so the progress pages show partly filled bars without any worker running.
        setup.pbarBackup->setValue(40);
        setup.pbarRemove->setValue(65);
        setup.pbarInstall->setValue(30);
        // Walks every page in order. A first page whose object name is Welcome is saved as
        // install-01-Welcome.
        for (int i = 0; i < setup.pageCount(); ++i) {
            QWidget* page = setup.page(i);
            setup.showPage(page);
            char name[64];
            std::snprintf(name, sizeof name, "install-%02d-%s", i + 1, qPrintable(page->objectName()));
            Save(&setup, name);
        }

        // The settings page as the user meets it: Browse, and the boxes of
        // its checks.
        setup.showPage(setup.InstallSettings);
        Save(&setup, "install-settings");
        // Browse's directory dialog then has a program directory to show, and the not-empty case
        // finds a subdirectory in C:\Program Files\KX Tessaly.
        win::_mkdir("C:\\Program Files");
        win::_mkdir("C:\\Program Files\\KX Tessaly");
        win::_mkdir("C:\\Program Files\\KX Tessaly\\webconsole");
        SaveModal("install-settings-directory", [&] { setup.pbBrowse->click(); });
        // Each row names a field, a text meant to bring up a box from that field's check, and the
        // check to run as a member pointer.
        const struct {
            const char* name;
            QLineEdit* field;
            const char* text;
            int (Setup_Impl::*check)();
        } boxes[] = {
            {"install-settings-box-machine-name", setup.leMachineName, "no-such-machine.invalid",
             &Setup_Impl::ValidateMachineName},
            {"install-settings-box-web-port", setup.lePortNumber, "0", &Setup_Impl::ValidateWebPort},
            {"install-settings-box-well-known-port", setup.lePortNumber, "80", &Setup_Impl::ValidateWebPort},
            {"install-settings-box-ssl-port", setup.leSSLPort, "70000", &Setup_Impl::ValidateSslPort},
            {"install-settings-box-invalid-drive", setup.leTargetDir, "Q:\\KX Tessaly",
             &Setup_Impl::ValidateTargetDirectory},
            {"install-settings-box-directory-not-empty", setup.leTargetDir, "C:\\Program Files\\KX Tessaly",
             &Setup_Impl::ValidateTargetDirectory},
            {"install-settings-box-file", setup.leTargetDir, "C:\\media\\install.ini",
             &Setup_Impl::ValidateTargetDirectory},
        };
        // The field's own text is restored after each row. iResult is reset so that whatever a
        // check left there does not carry over to the next row.
        for (const auto& box : boxes) {
            const QString kept = box.field->text();
            box.field->setText(QString::fromUtf8(box.text));
            SaveModal(box.name, [&] { (setup.*box.check)(); });
            box.field->setText(kept);
            setup.iResult = INSTALL_SUCCESS;
        }
        setup.hide();
    }
    // Stopped in the reverse order of starting.
    TransportStop();
    LibraryStop();
}

// The uninstall wizard as setup.exe -r fills it over an installation (the
// package manager's TSYROOT naming a directory with the server program),
// with the sample media in C:\media\; the complete-removal warning as the
// wizard fills it; the preparing box with its texts.
class RenderedUninstaller : public Uninstaller_Impl {
public:
    RenderedUninstaller(CommandLine* cmd, const char* setupDir)
        : Uninstaller_Impl(cmd, setupDir, nullptr, "uninstall", false, 0x3b0) {}
    using Uninstaller_Impl::iResult;
    using Uninstaller_Impl::pWarningDialog;
    using Uninstaller_Impl::Text;
};

// TSYROOT is set through the package manager's registry value and names a directory that holds a
// server program; the wizard's own start relies on this.
void RenderUninstallWizard() {
    if (LibraryStart() != 1) {
        std::fprintf(stderr, "could not start the library\n");
        ++failures;
        return;
    }
    const std::string dir = "C:\\Program Files\\KX Tessaly";
    win::_mkdir("C:\\Program Files");
    win::_mkdir(dir.c_str());
    WriteWin((dir + "\\kxtessald.exe").c_str(), "server");
    String root(dir.c_str());
    ZRK::SetRegistryValue("TSYROOT", &root);
    {
        CmdArgs cmd({"-r", "-l", language});
        RenderedUninstaller wizard(cmd.get(), "C:\\media\\");
        Save(&wizard, "uninstall-01-UninstallWelcome");
        // A progress page mid-run: Back and Next disabled, Cancel hidden, a component name after
        // the uninstalling text, and the bar at 60.
        wizard.showPage(wizard.UninstallProgress);
        wizard.backButton()->setEnabled(false);
        wizard.nextButton()->setEnabled(false);
        wizard.cancelButton()->hide();
        wizard.lblUninstalling->setText(wizard.Text("SID_UNINSTALLING") + QStringLiteral("  KX Tessaly web console"));
        wizard.pbarUninstall->setValue(60);
        Save(&wizard, "uninstall-02-UninstallProgress");
        // iResult is set before SetResultText so that the completion page carries the success
        // text.
        wizard.iResult = UNINSTALL_SUCCESS;
        wizard.SetResultText();
        wizard.backButton()->hide();
        wizard.showPage(wizard.UninstallComplete);
        Save(&wizard, "uninstall-03-UninstallComplete");

        // The wizard's warning dialog is filled by hand with the same string ids it uses, plus two
        // sample entries in the list.
        MultiPurposeDisplay_Impl* warning = wizard.pWarningDialog;
        warning->setWindowTitle(wizard.Text("SID_GUI_WARNING_TITLE"));
        warning->lblPreBox->setText(wizard.Text("SID_COMPLETE_UNINSTALL_WARNING1") + QStringLiteral("  ") +
                                    wizard.Text("SID_COMPLETE_UNINSTALL_WARNING2") + QStringLiteral("  ") +
                                    wizard.Text("SID_COMPLETE_UNINSTALL_WARNING3"));
        warning->lblPostBox->setText(wizard.Text("SID_GUI_CONTINUE_OR_CANCEL"));
        warning->pbOk->setText(wizard.Text("SID_GUI_CONTINUE"));
        warning->pbCancel->setText(wizard.Text("SID_GUI_CANCEL"));
        warning->mleMultiPurpose->insert(QStringLiteral("\nPrinter manager\n\nDevice monitor\n"));
        warning->mleMultiPurpose->setCursorPosition(0, 0);
        Save(warning, "uninstall-complete-warning");
        warning->hide();

        TSYMBox preparing(&wizard, nullptr, true, kDialogFlags);
        preparing.setWindowTitle(wizard.Text("SID_GUI_UNINSTALL_PREPARING_FOR_UNINSTALL_TITLE"));
        preparing.lblBody->setText(wizard.Text("SID_GUI_UNINSTALL_PREPARING_FOR_UNINSTALL_DETAIL"));
        Save(&preparing, "uninstall-preparing");
        preparing.hide();
        wizard.hide();
    }
    LibraryStop();
}

// For each box, a show-for-real handler is installed and a zero-delay timer is queued.
// gui::Warning then blocks in the box's event loop until the timer saves the box and clicks its
// first push button. Capturing box by reference is valid because the timer runs before
// gui::Warning returns.
void RenderBoxes(QWidget* parent) {
    struct Box {
        const char* name;
        QString caption;
        QString text;
        QString button0;
        QString button1;
    } boxes[] = {
        {"box-warning", QStringLiteral("Warning"), QStringLiteral("Check the settings before you go on."),
         QStringLiteral("Continue"), QStringLiteral("Cancel")},
        {"box-warning-ja", QStringLiteral("警告"), QStringLiteral("続行する前に設定を確認してください。"),
         QStringLiteral("続行"), QStringLiteral("キャンセル")},
    };
    for (const Box& box : boxes) {
        gui::testing::SetDialogHandler([](const gui::DialogRequest&) { return gui::testing::kShowForReal; });
        QTimer::singleShot(0, [&box] {
            QWidget* shown = QApplication::activeModalWidget();
            if (!shown) return;
            Save(shown, box.name);
            if (auto* button = shown->findChild<QPushButton*>()) button->click();
        });
        gui::Warning(parent, box.caption, box.text, box.button0, box.button1);
        gui::testing::SetDialogHandler(nullptr);
    }
}

}  // namespace

int main(int argc, char** argv) {
    // Accepts exactly "<dir>" or "<dir> --lang <code>". For example, "out --lang ja" sets language
    // to ja. Anything else prints the usage and exits with 2 before any QApplication exists.
    if (argc != 2 && !(argc == 4 && std::string(argv[2]) == "--lang")) {
        std::fprintf(stderr, "usage: %s <output directory> [--lang <code>]\n", argv[0]);
        return 2;
    }
    if (argc == 4) language = argv[3];
    QApplication app(argc, argv);
    outputDir = QString::fromLocal8Bit(argv[1]);
    // mkpath makes any missing parent directories as well.
    QDir().mkpath(outputDir);

    // Parent of the stand-alone dialogs below, sized like the wizards.
    Wizard owner;
    owner.resize(560, 400);

    auto readme = FilledDisplay(&owner, QStringLiteral("Read Me"), QString(),
                                {QStringLiteral("KX Tessaly"), QString(),
                                 QStringLiteral("Start the application at "
                                                "http://localhost:8000/")},
                                QString());
    // The read-me shows only its text and one button.
    readme->lblPreBox->hide();
    readme->lblPostBox->hide();
    readme->pbCancel->hide();
    Save(readme.get(), "readme");

    auto dependency = FilledDisplay(
        &owner, QStringLiteral("Warning"), QStringLiteral("The following packages must be removed:"),
        {QStringLiteral("tsyplugin"), QStringLiteral("vqsplugin")}, QStringLiteral("Continue with the installation?"));
    dependency->pbOk->setText(QStringLiteral("Continue"));
    dependency->pbCancel->setText(QStringLiteral("Cancel"));
    Save(dependency.get(), "dependency");

    auto dependencyJa =
        FilledDisplay(&owner, QStringLiteral("警告"), QStringLiteral("次のパッケージを削除する必要があります:"),
                      {QStringLiteral("日本語のパッケージ「ガンマ」"), QStringLiteral("プリンター管理")},
                      QStringLiteral("インストールを続行しますか?"));
    dependencyJa->pbOk->setText(QStringLiteral("続行"));
    dependencyJa->pbCancel->setText(QStringLiteral("キャンセル"));
    Save(dependencyJa.get(), "dependency-ja");

    auto warningZh = FilledDisplay(&owner, QStringLiteral("警告"), QStringLiteral("完全卸载将删除以下应用程序。"),
                                   {QStringLiteral("打印机管理器"), QStringLiteral("프린터 관리자")},
                                   QStringLiteral("按继续进行或按取消停止。"));
    Save(warningZh.get(), "complete-warning-zh-ko");

    TSYMBox preparing(&owner, nullptr, true, kDialogFlags);
    preparing.setWindowTitle(QStringLiteral("Preparing to install"));
    preparing.lblBody->setText(QStringLiteral("Preparing the installation..."));
    Save(&preparing, "preparing");
    preparing.hide();
    TSYMBox preparingKo(&owner, nullptr, true, kDialogFlags);
    preparingKo.setWindowTitle(QStringLiteral("설치 준비"));
    preparingKo.lblBody->setText(QStringLiteral("설치를 준비하는 중..."));
    Save(&preparingKo, "preparing-ko");
    preparingKo.hide();

    // The Qt-only renders come first, then the two wizards that need the library. The exit code is
    // 1 if anything failed.
    RenderBoxes(&owner);
    RenderWizard();
    RenderInstallWizard();
    RenderUninstallWizard();
    return failures == 0 ? 0 : 1;
}
