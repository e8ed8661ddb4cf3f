// The install wizard's text panes (licence, summary, read-me, completion
// text) and the directory dialog behind the settings page's Browse button.
//
// The licence and read-me files are read whole through the platform's
// text-mode open (CR LF arrives as LF) and decoded from UTF-8 at once, so a
// character is never split between two reads; a CR left alone also ends a
// line. Panes are filled by inserting at their cursor: pieces inserted one
// after another form one text.
#include <QAbstractButton>
#include <QApplication>
#include <QByteArray>
#include <QFont>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTextCodec>
#include <cstdio>

#include "common/path.h"
#include "common/sysutil.h"
#include "install/crossinstall/wizard/multipurposedisplay_impl.h"
#include "install/crossinstall/wizard/setup_impl.h"
#include "install/crossinstall/wizard/targetdirdialog.h"
#include "install/crossinstall/wizard/textpane.h"
#include "platform/win.h"

namespace {

// The file's name beside the path's file: "C:\a\doc\readme_de.txt" and
// "readme_en.txt" give "C:\a\doc\readme_en.txt".
String Beside(const char* path, const char* name) {
    Path place(path);
    // Only the drive and directory of path are kept, so its file name is dropped and name takes
    // its place.
    String result(place.Drive());
    result.Append(place.Directory());
    result.Append(name);
    return result;
}

}  // namespace

// Reads from the file's current position to its end into one buffer. The caller opened the file
// and still owns it, and closes it after this returns.
QString Setup_Impl::ReadTextFile(FILE* file) const {
    QByteArray bytes;
    char block[4096];
    size_t n;
    while ((n = win::fread(block, 1, sizeof block, file)) > 0) bytes.append(block, static_cast<int>(n));
    // The whole buffer is decoded in one call, so a multi-byte UTF-8 sequence that straddles a
    // 4096-byte block boundary is still decoded whole.
    QString text = pUtf8Codec->toUnicode(bytes);
    // CR LF must be folded before a lone CR; in the other order "a\r\nb" would become "a\n\nb",
    // with two line ends.
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    text.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    return text;
}

// Returns INSTALL_FAIL_READ_LICENSE_FILE only when both the licence path and license_en.txt in the
// setup directory fail to open. The log then names only the first path.
int Setup_Impl::LoadLicense() {
    FILE* file = win::fopen(GetLicensePath(), "r");
    if (file == nullptr) {
        Path english(GetSetupDirectory());
        english.Append("license_en.txt");
        file = win::fopen(english.FullPath(), "r");
    }
    if (file == nullptr) {
        LogPrintf("Unable to open license agreement: %s;Install failure\n", GetLicensePath());
        return INSTALL_FAIL_READ_LICENSE_FILE;
    }
    // The text goes in at the pane's cursor. The cursor is then moved to the start so the pane
    // opens at its top, and the pane is made read-only only after it has been filled.
    mleLicense->insert(ReadTextFile(file));
    mleLicense->setCursorPosition(0, 0);
    mleLicense->setReadOnly(true);
    win::fclose(file);
    return INSTALL_SUCCESS;
}

void Setup_Impl::FillSummary() {
    ShowSummary();
    // Clearing the pane first keeps a second call from adding a second copy of the summary after
    // the first.
    mleSummary->clear();
    const struct {
        const char* sid;
        QString value;
        // clang-format off
    } lines[] = {
        {"SID_COMPUTER_NAME", Local(GetMachineName())},
        {"SID_PORT_NUMBER", QString::number(GetWebPort())},
        {"SID_SSL_PORT_NUMBER", QString::number(GetSslPort())},
        {"SID_INSTALL_DIR", Local(GetTargetDirectory())},
        {"SID_PROGRAM_GROUP", Local(GetProgramGroup())},
    };
    // clang-format on
    for (const auto& line : lines) {
        // Each entry is a tab, the label's text, a space and the value, then a blank line. For
        // example, a web port of 8000 gives "\t" + label + " 8000\n\n".
        mleSummary->insert(QStringLiteral("\t"));
        mleSummary->insert(Text(line.sid));
        mleSummary->insert(QStringLiteral(" "));
        mleSummary->insert(line.value);
        mleSummary->insert(QStringLiteral("\n"));
        mleSummary->insert(QStringLiteral("\n"));
    }
    mleSummary->setCursorPosition(0, 0);
    mleSummary->setReadOnly(true);
}

void Setup_Impl::ShowReadMe() {
    // The dialog is shared with other texts, so Cancel and both surrounding labels are hidden,
    // leaving the text and OK.
    pReadMeDialog->setWindowTitle(Text("SID_GUI_INSTALL_README"));
    pReadMeDialog->pbOk->setText(Text("SID_GUI_OK"));
    pReadMeDialog->pbCancel->hide();
    pReadMeDialog->lblPreBox->hide();
    pReadMeDialog->lblPostBox->hide();

    const char* path = GetReadmePath();
    FILE* file = nullptr;
    // A null or empty path skips both opens and goes straight to the error text in the pane.
    if (path != nullptr && *path != 0) {
        file = win::fopen(path, "r");
        // The fallback looks for readme_en.txt in the same directory as the given read-me path.
        if (file == nullptr) file = win::fopen(Beside(path, "readme_en.txt"), "r");
    }
    if (file == nullptr) {
        pReadMeDialog->mleMultiPurpose->insert(Text("SID_GUI_INSTALL_ERROR_OPEN_README"));
        // A null path is logged as an empty name.
        LogPrintf("Unable to open README file: %s\n", path ? path : "");
    } else {
        pReadMeDialog->mleMultiPurpose->insert(ReadTextFile(file));
        win::fclose(file);
    }
    pReadMeDialog->mleMultiPurpose->setCursorPosition(0, 0);
}

// Only shows the dialog modally. Its text comes from an earlier ShowReadMe.
void Setup_Impl::slotShowReadMe() { pReadMeDialog->exec(); }

void Setup_Impl::SetResultText() {
    // Both are called with the current codes before GetResultText and GetZrkErrorText are read
    // below.
    ZrkErrorText(iLastZrkCode);
    ResultText(iResult);
    mleInstallComplete->clear();
    // Starts from the application's font and changes only its size to 9 points.
    QFont font = QApplication::font();
    font.setPointSize(9);
    mleInstallComplete->setFont(font);

    mleInstallComplete->insert(Decode(GetResultText()));
    mleInstallComplete->insert(QStringLiteral("\n\n"));
    // On success the pane shows the start hint, then the start URL on its own line indented by a
    // tab.
    if (iResult == INSTALL_SUCCESS) {
        mleInstallComplete->insert(Text("SID_GUI_INSTALL_WHERETOSTART"));
        mleInstallComplete->insert(QStringLiteral("\n\n\t"));
        mleInstallComplete->insert(Local(GetStartUrl()));
    } else {
        // Only these three failures point the user to the log file, by its path.
        if (iResult == INSTALL_FAIL_CMDLINE || iResult == INSTALL_NO_FILES_ERR || iResult == INSTALL_FAIL_PERMISSIONS) {
            mleInstallComplete->insert(Text("SID_GUI_SEE_LOG_FILE"));
            mleInstallComplete->insert(QStringLiteral("\n\n\t"));
            mleInstallComplete->insert(Local(GetLogFilePath()));
        }
        // The package manager's error text is added only when its last code is nonzero. It follows
        // the log path when both appear.
        if (iLastZrkCode != 0) mleInstallComplete->insert(Decode(GetZrkErrorText()));
    }
    mleInstallComplete->setCursorPosition(0, 0);
}

void Setup_Impl::PrepareDirectoryDialog() {
    TargetDirDialog* dialog = pDirectoryDialog;
    dialog->setMode(TargetDirDialog::DirectoryOnly);
    // Labels get these texts in the order findChildren meets them: the first gets SID_LOOK_IN and
    // the third SID_FILE_TYPE. A fourth or later label keeps its text.
    const char* const labelSids[] = {"SID_LOOK_IN", "SID_DIRECTORY_NAME", "SID_FILE_TYPE"};
    const struct {
        const char* child;
        const char* tipSid;
        bool disable;
        // clang-format off
    } tools[] = {
        {"cd to parent", "SID_TT_DIR_UP", false}, {"go back", "SID_TT_BACK", false},
        {"new folder", "SID_TT_NEWFOLDER", false}, {"mclistbox view", "SID_TT_LISTVIEW", true},
        {"list view", "SID_TT_DETAILVIEW", true},
    };
    // clang-format on
    // Every descendant in the toolkit's order, by the first rule that fits.
    size_t labels = 0;
    // Looked up once before the loop, so each descendant is compared against the same widget.
    QWidget* fileList = dialog->Qt2Child("QFileListBox");
    for (QWidget* widget : dialog->findChildren<QWidget*>()) {
        const QString name = widget->objectName();
        if (auto* label = qobject_cast<QLabel*>(widget)) {
            if (labels < sizeof labelSids / sizeof labelSids[0]) label->setText(Text(labelSids[labels++]));
            continue;
        }
        bool done = false;
        // The loop does not break, so every tools entry with this name applies. A match skips the
        // button and file-list rules below.
        for (const auto& tool : tools) {
            if (name != QLatin1String(tool.child)) continue;
            widget->setToolTip(Text(tool.tipSid));
            // Only the two view switches are disabled; the other tool buttons keep working and get
            // only a tip.
            if (tool.disable) widget->setEnabled(false);
            done = true;
        }
        if (done) continue;
        auto* button = qobject_cast<QAbstractButton*>(widget);
        // OK is renamed Open and also runs slotMakeDirNameChanges, which copies the chosen
        // directory into the settings field.
        if (button && name == QLatin1String("OK")) {
            button->setText(Text("SID_GUI_OPEN"));
            connect(button, SIGNAL(clicked()), this, SLOT(slotMakeDirNameChanges()));
        } else if (button && name == QLatin1String("Cancel")) {
            button->setText(Text("SID_GUI_CANCEL"));
        } else if (widget == fileList) {
            dialog->SetFileListBox(widget);
        }
    }
}

void Setup_Impl::slotGetTargetDirectory() {
    // slotMakeDirNameChanges does nothing until this flag is set, so a click on OK counts only
    // after Browse has opened the dialog.
    bDirDialogOpened = 1;
    // The dialog opens where the field points, or at its nearest existing
    // parent.
    pDirectoryDialog->SetStartDirectory(leTargetDir->text());
    pDirectoryDialog->exec();
}

void Setup_Impl::slotMakeDirNameChanges() {
    if (!bDirDialogOpened) return;
    // The chosen directory goes through the local encoding, and ToBackslashes is applied before it
    // is shown, so a path such as "C:/a/b" appears as "C:\a\b".
    String chosen(LocalBytes(pDirectoryDialog->ChosenDirectory()).constData());
    ToBackslashes(chosen);
    leTargetDir->setText(Local(chosen));
}
