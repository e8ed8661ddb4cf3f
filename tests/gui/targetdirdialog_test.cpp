// The directory chooser on a fresh emulated machine: a right click on the
// file list opens no menu, Delete on a selected folder leaves it (and still
// edits the name field), a drop changes nothing, no widget ever shows a host
// path, a chosen folder comes back as a C:\ path, the start directory is
// the nearest existing one, New Folder makes one folder that may be renamed,
// and the Qt 2 child names find the dialog's widgets.
#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QListWidget>
#include <QMimeData>
#include <QUrl>
#include <filesystem>
#include <functional>
#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPushButton>
#include <QTimer>
#include <QToolButton>
#include <QtTest/QTest>
#include <string>

#include <gtest/gtest.h>

#include "gui/guitest.h"
#include "install/crossinstall/wizard/targetdirdialog.h"
#include "install/crossinstall/wizard/wizard.h"
#include "platform/win.h"
#include "support/testroot.h"

namespace {

// Asks the emulated Windows layer, not the host. A missing path gives INVALID_FILE_ATTRIBUTES, and
// a file has no directory bit, so both give false.
bool WinDirectoryExists(const char* path) {
    win::DWORD attributes = win::GetFileAttributesA(path);
    return attributes != win::INVALID_FILE_ATTRIBUTES && (attributes & win::FILE_ATTRIBUTE_DIRECTORY);
}

// root_ is declared before wizard_, so the emulated machine is built before the wizard and
// destroyed after it.
class TargetDirDialogTest : public ::testing::Test {
protected:
    void SetUp() override {
        // gtest makes a new fixture for each test, so every test starts with exactly C:\Data,
        // Alpha and Beta. _mkdir returns 0 on success.
        for (const char* dir : {"C:\\Data", "C:\\Data\\Alpha", "C:\\Data\\Beta"}) ASSERT_EQ(win::_mkdir(dir), 0) << dir;
    }

    QAbstractItemView* List(TargetDirDialog& dialog) {
        // The file list is found by its Qt 2 name. qobject_cast gives null if that child is not an
        // item view.
        return qobject_cast<QAbstractItemView*>(dialog.Qt2Child("QFileListBox"));
    }

    // The list's entry of that name, once the file system model has it.
    QModelIndex Entry(TargetDirDialog& dialog, const QString& name) {
        QAbstractItemView* list = List(dialog);
        QModelIndex found;
        // Runs the event loop until the entry turns up in the list's model. If it never does, the
        // returned index is invalid, which Open's ASSERT reports.
        guitest::ProcessUntil([&] {
            QAbstractItemModel* model = list->model();
            for (int row = 0; row < model->rowCount(list->rootIndex()); ++row) {
                QModelIndex index = model->index(row, 0, list->rootIndex());
                if (index.data().toString() == name) found = index;
            }
            return found.isValid();
        });
        return found;
    }

    // A dialog showing C:\Data as the wizard prepares it, active, with the
    // file list stored.
    void Open(TargetDirDialog& dialog) {
        // Prepares the dialog in the wizard's order: start directory, then the stored file list,
        // then show.
        dialog.SetStartDirectory(QStringLiteral("C:\\Data"));
        dialog.SetFileListBox(dialog.Qt2Child("QFileListBox"));
        dialog.show();
        dialog.activateWindow();
        // Key clicks sent to the window reach the dialog only once it is active.
        ASSERT_TRUE(QTest::qWaitForWindowActive(&dialog));
        // Waiting for Alpha means the list is filled before a test takes positions or selections
        // from it.
        ASSERT_TRUE(Entry(dialog, QStringLiteral("Alpha")).isValid());
    }

    TestRoot root_;
    Wizard wizard_;
};

// Any popup or modal box that comes up is recorded and closed (a Yes box
// answered Yes, as a user going ahead would), so a fault shows as a record
// instead of a hang.
class PopupWatch {
public:
    PopupWatch() {
        // Polls every 10 ms. A popup menu is recorded by class name and closed. A message box is
        // recorded with its text and answered Yes if it has that button, otherwise rejected. A
        // confirmed action therefore shows on the disk as well as in the record. Polling ends when
        // the watch goes out of scope.
        QObject::connect(&timer_, &QTimer::timeout, [this] {
            if (QWidget* popup = QApplication::activePopupWidget()) {
                seen.push_back(popup->metaObject()->className());
                popup->close();
            }
            if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
                seen.push_back("QMessageBox: " + box->text().toStdString());
                QAbstractButton* yes = box->button(QMessageBox::Yes);
                if (yes) {
                    yes->click();
                } else {
                    box->reject();
                }
            }
        });
        timer_.start(10);
    }

    std::vector<std::string> seen;

private:
    QTimer timer_;
};

void Settle() {
    // The predicate is never true, so this always runs the event loop until the limit of 300. That
    // gives a menu or box time to appear while a PopupWatch is live.
    guitest::ProcessUntil([] { return false; }, 300);
}

TEST_F(TargetDirDialogTest, RightClickOnTheFileListOpensNoMenu) {
    TargetDirDialog dialog(&wizard_, nullptr, true);
    Open(dialog);
    QAbstractItemView* list = List(dialog);
    QPoint entry = list->visualRect(Entry(dialog, QStringLiteral("Alpha"))).center();
    PopupWatch watch;
    // Clicks go to the dialog's window, so positions are mapped from the viewport into dialog
    // coordinates. The second click is 5 pixels inside the bottom-right corner, in empty space.
    QTest::mouseClick(dialog.windowHandle(), Qt::RightButton, {}, list->viewport()->mapTo(&dialog, entry));
    QPoint empty(list->viewport()->width() - 5, list->viewport()->height() - 5);
    QTest::mouseClick(dialog.windowHandle(), Qt::RightButton, {}, list->viewport()->mapTo(&dialog, empty));
    Settle();
    EXPECT_EQ(watch.seen, std::vector<std::string>());
}

TEST_F(TargetDirDialogTest, DeleteAndRenameLeaveASelectedFolder) {
    TargetDirDialog dialog(&wizard_, nullptr, true);
    Open(dialog);
    QAbstractItemView* list = List(dialog);
    list->setCurrentIndex(Entry(dialog, QStringLiteral("Alpha")));
    list->setFocus();
    ASSERT_TRUE(list->hasFocus());
    ASSERT_TRUE(list->selectionModel()->hasSelection());
    PopupWatch watch;
    // Delete, then F2, "x" and Return, which is a rename attempt. A confirmation box would be
    // answered Yes by the watch, so both a prompt and a change on disk are caught.
    QTest::keyClick(dialog.windowHandle(), Qt::Key_Delete);
    QTest::keyClick(dialog.windowHandle(), Qt::Key_F2);
    QTest::keyClick(dialog.windowHandle(), Qt::Key_X);
    QTest::keyClick(dialog.windowHandle(), Qt::Key_Return);
    Settle();
    EXPECT_EQ(watch.seen, std::vector<std::string>());
    EXPECT_TRUE(WinDirectoryExists("C:\\Data\\Alpha")) << "deleted or renamed";
    EXPECT_FALSE(WinDirectoryExists("C:\\Data\\x"));
}

TEST_F(TargetDirDialogTest, DeleteInTheNameFieldEditsText) {
    TargetDirDialog dialog(&wizard_, nullptr, true);
    Open(dialog);
    auto* field = dialog.findChild<QLineEdit*>(QStringLiteral("name/filter editor"));
    ASSERT_NE(field, nullptr);
    field->setFocus();
    field->setText(QStringLiteral("Gamma"));
    field->setCursorPosition(0);
    // The cursor is at 0, so Delete removes the "G". The dialog's handling of Delete leaves the
    // name field's editing alone.
    QTest::keyClick(dialog.windowHandle(), Qt::Key_Delete);
    EXPECT_EQ(field->text(), QStringLiteral("amma"));
}

TEST_F(TargetDirDialogTest, NewFolderStaysAvailable) {
    TargetDirDialog dialog(&wizard_, nullptr, true);
    Open(dialog);
    QWidget* newFolder = dialog.Qt2Child("new folder");
    ASSERT_NE(newFolder, nullptr);
    // After Open with a folder shown, New Folder is both enabled and visible.
    EXPECT_TRUE(newFolder->isEnabled());
    EXPECT_TRUE(newFolder->isVisible());
}

TEST_F(TargetDirDialogTest, ChosenFolderComesBackAsAWindowsPath) {
    TargetDirDialog dialog(&wizard_, nullptr, true);
    dialog.SetStartDirectory(QStringLiteral("C:\\Data"));
    // As the wizard wires it: its slot reads the choice when OK is clicked.
    QString seenBySlot;
    // Connected after the dialog was built, so this lambda runs after any slots the dialog itself
    // connected to OK. The choice must already be readable when clicked is emitted.
    QObject::connect(static_cast<QPushButton*>(dialog.Qt2Child("OK")), &QPushButton::clicked,
                     [&] { seenBySlot = dialog.ChosenDirectory(); });
    guitest::DialogScript script;
    // The script takes over the modal loop of exec. It shows the dialog, selects Beta, clicks OK
    // and returns the dialog's result as exec's return value.
    script.Modal("QDialog", [&](QDialog*) {
        dialog.show();
        QAbstractItemView* list = List(dialog);
        list->setCurrentIndex(Entry(dialog, QStringLiteral("Beta")));
        static_cast<QPushButton*>(dialog.Qt2Child("OK"))->click();
        return dialog.result();
    });
    EXPECT_EQ(dialog.exec(), QDialog::Accepted);
    EXPECT_EQ(dialog.ChosenDirectory(), QStringLiteral("C:\\Data\\Beta"));
    EXPECT_EQ(seenBySlot, QStringLiteral("C:\\Data\\Beta"));

    TargetDirDialog nothingSelected(&wizard_, nullptr, true);
    // Never shown and nothing selected: the chosen directory is the start directory in its
    // canonical spelling, so lowercase and forward slashes come back as C:\Data\Alpha.
    nothingSelected.SetStartDirectory(QStringLiteral("c:/data/alpha"));
    EXPECT_EQ(nothingSelected.ChosenDirectory(), QStringLiteral("C:\\Data\\Alpha"));
}

TEST_F(TargetDirDialogTest, StartsInTheNearestExistingDirectory) {
    struct Case {
        const char* reason;
        const char* start;
        const char* expected;
    } cases[] = {
        {"an existing directory", "C:\\Data\\Beta", "C:\\Data\\Beta"},
        {"missing directories are walked up", "C:\\Data\\Missing\\Deeper\\", "C:\\Data"},
        {"a file's directory", "C:\\Data\\readme.txt\\x", "C:\\Data"},
        {"forward slashes and other letter case", "c:/DATA/alpha", "C:\\Data\\Alpha"},
        {"a drive root", "C:\\", "C:\\"},
        {"no such drive: the dialog stays where it was", "Q:\\nowhere", "C:\\Data\\Alpha"},
        {"empty: stays", "", "C:\\Data\\Alpha"},
    };
    // readme.txt is a file, so the "readme.txt\x" case climbs past it to C:\Data.
    WriteHostFile(root_.HostPath("C:\\Data\\readme.txt"), "text");
    for (const Case& c : cases) {
        TargetDirDialog dialog(&wizard_, nullptr, true);
        // Each case starts from Alpha, so a start that cannot be used leaves Alpha. An unknown
        // drive and an empty string both end there.
        dialog.SetStartDirectory(QStringLiteral("C:\\Data\\Alpha"));
        dialog.SetStartDirectory(QString::fromUtf8(c.start));
        EXPECT_EQ(dialog.ChosenDirectory().toStdString(), c.expected) << c.reason;
    }
    // Changes the emulated process's current directory, which the one-argument constructor takes
    // as its start.
    win::SetCurrentDirectoryA("C:\\Data\\Beta");
    TargetDirDialog plain(&wizard_, nullptr, true);
    EXPECT_EQ(plain.ChosenDirectory(), QStringLiteral("C:\\Data\\Beta")) << "the first constructor starts here";
    // The directory, an empty filter, the parent, the object name and the modal flag. The name
    // becomes objectName.
    TargetDirDialog given(QStringLiteral("C:\\Data\\Alpha"), QString(), &wizard_, "dir", true);
    EXPECT_EQ(given.ChosenDirectory(), QStringLiteral("C:\\Data\\Alpha"));
    EXPECT_EQ(given.objectName(), QStringLiteral("dir"));
}

TEST_F(TargetDirDialogTest, Qt2ChildNamesFindTheDialogsWidgets) {
    TargetDirDialog dialog(&wizard_, nullptr, true);
    struct Case {
        const char* qt2;
        const char* className;
        // clang-format off
    } cases[] = {
        {"cd to parent", "QToolButton"}, {"go back", "QToolButton"},   {"new folder", "QToolButton"},
        {"mclistbox view", "QToolButton"}, {"list view", "QToolButton"}, {"OK", "QPushButton"},
        {"Cancel", "QPushButton"},         {"QFileListBox", "QListWidget"},
    };
    // clang-format on
    for (const Case& c : cases) {
        // Each Qt 2 name must find a widget of exactly the class listed, not just a subclass.
        QWidget* child = dialog.Qt2Child(c.qt2);
        ASSERT_NE(child, nullptr) << c.qt2;
        EXPECT_STREQ(child->metaObject()->className(), c.className) << c.qt2;
    }
    // Paired names must find different widgets, not one shared fallback.
    EXPECT_NE(dialog.Qt2Child("cd to parent"), dialog.Qt2Child("go back"));
    EXPECT_NE(dialog.Qt2Child("mclistbox view"), dialog.Qt2Child("list view"));
    EXPECT_NE(dialog.Qt2Child("OK"), dialog.Qt2Child("Cancel"));
    // An unknown name and a null name both give null.
    EXPECT_EQ(dialog.Qt2Child("preview"), nullptr);
    EXPECT_EQ(dialog.Qt2Child(nullptr), nullptr);

    // The first three labels in the order the program walks the children.
    QList<QLabel*> labels = dialog.Qt2Labels();
    // Qt2Labels gives the first three labels in findChildren order, as the mid(0, 3) comparison
    // shows.
    ASSERT_EQ(labels.size(), 3);
    EXPECT_EQ(labels, dialog.findChildren<QLabel*>().mid(0, 3));
    EXPECT_EQ(labels[0]->text(), QStringLiteral("Look &in:"));
    EXPECT_EQ(labels[2]->text(), QStringLiteral("File &type:"));
    EXPECT_EQ(dialog.mode(), TargetDirDialog::DirectoryOnly);
    EXPECT_EQ(dialog.FileListBox(), nullptr) << "stored only by the program";
    EXPECT_TRUE(dialog.windowTitle().isEmpty()) << "no English title of its own";
    // In DirectoryOnly mode the file-type label is hidden.
    EXPECT_FALSE(labels[2]->isVisibleTo(&dialog)) << "directories only: no type to choose";
}

// Every text the dialog shows: labels, buttons and their tips, the name
// field, every entry of its boxes and its list, the window title.
QStringList ShownTexts(TargetDirDialog& dialog) {
    QStringList texts{dialog.windowTitle()};
    // Collects tool tips, label, button and line-edit texts, each combo entry's text and data, and
    // the first column of every top-level model row of an item view. Any of these could carry a
    // host path.
    for (QWidget* w : dialog.findChildren<QWidget*>()) {
        texts << w->toolTip();
        if (auto* label = qobject_cast<QLabel*>(w)) texts << label->text();
        if (auto* button = qobject_cast<QAbstractButton*>(w)) texts << button->text();
        if (auto* field = qobject_cast<QLineEdit*>(w)) texts << field->text();
        if (auto* box = qobject_cast<QComboBox*>(w)) {
            for (int i = 0; i < box->count(); ++i) texts << box->itemText(i) << box->itemData(i).toString();
        }
        if (auto* view = qobject_cast<QAbstractItemView*>(w)) {
            QAbstractItemModel* model = view->model();
            // model is tested on every pass, so a view without a model adds nothing.
            for (int row = 0; model && row < model->rowCount(); ++row) texts << model->index(row, 0).data().toString();
        }
    }
    return texts;
}

TEST_F(TargetDirDialogTest, NoWidgetEverShowsAHostPath) {
    TargetDirDialog dialog(&wizard_, nullptr, true);
    Open(dialog);
    auto* lookIn = dialog.findChild<QComboBox*>(QStringLiteral("paths"));
    ASSERT_NE(lookIn, nullptr);
    const QString hostRoot = QString::fromStdString(root_.HostDir());
    struct Step {
        const char* what;
        std::function<void()> act;
        const char* shown;
    } steps[] = {
        {"opened", [] {}, "C:\\Data"},
        {"into a folder",
         [&] {
             // Item 0 is expected to be Alpha. itemActivated is emitted directly, as a double
             // click would emit it.
             auto* list = static_cast<QListWidget*>(List(dialog));
             emit list->itemActivated(list->item(0));
         },
         "C:\\Data\\Alpha"},
        {"one up", [&] { static_cast<QToolButton*>(dialog.Qt2Child("cd to parent"))->click(); }, "C:\\Data"},
        {"up to the drive", [&] { static_cast<QToolButton*>(dialog.Qt2Child("cd to parent"))->click(); }, "C:\\"},
        {"back", [&] { static_cast<QToolButton*>(dialog.Qt2Child("go back"))->click(); }, "C:\\Data"},
        {"another drive from the look-in box",
         [&] {
             int z = lookIn->findData(QStringLiteral("Z:\\"));
             ASSERT_GE(z, 0) << "the look-in box lists drive Z";
             lookIn->setCurrentIndex(z);
             // QComboBox emits activated only on user input, not on setCurrentIndex, so the test
             // emits it itself.
             emit lookIn->activated(z);
         },
         "Z:\\"},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.what);
        s.act();
        // The directory shown and the look-in box's current data must agree after every step.
        EXPECT_EQ(dialog.CurrentDirectory().toStdString(), s.shown);
        EXPECT_EQ(lookIn->currentData().toString().toStdString(), s.shown);
        for (const QString& text : ShownTexts(dialog)) {
            EXPECT_FALSE(text.contains(hostRoot)) << text.toStdString();
            EXPECT_FALSE(text.startsWith(QLatin1Char('/'))) << text.toStdString();
            // Each host-path trace is checked on its own: the test root, a leading slash, and
            // "drive_c" in any letter case.
            EXPECT_FALSE(text.contains(QLatin1String("drive_c"), Qt::CaseInsensitive)) << text.toStdString();
        }
        const QString chosen = dialog.ChosenDirectory();
        // The size is checked first so indexing is in range. The answer must start with a drive
        // letter, colon and backslash.
        EXPECT_TRUE(chosen.size() >= 3 && chosen[1] == QLatin1Char(':') && chosen[2] == QLatin1Char('\\'))
            << chosen.toStdString();
    }
}

// The look-in box holds the drives the machine maps, as Windows names them.
TEST_F(TargetDirDialogTest, LookInListsTheMachinesDrives) {
    // Adds a [drives] section mapping D to a host directory, then gives that drive a Share folder
    // to list.
    WriteHostFile(root_.HostDir() + "/machine.ini",
                  ReadHostFile(root_.HostDir() + "/machine.ini") + "\n[drives]\nD=drive_d\n");
    std::filesystem::create_directories(root_.HostDir() + "/drive_d/Share");
    // GetLogicalDrives sets bit 0 for A, so C, D and Z are bits 2, 3 and 25: 4 + 8 + 33554432.
    EXPECT_EQ(win::GetLogicalDrives(), (1u << 2) | (1u << 3) | (1u << 25)) << "C, D and Z";
    TargetDirDialog dialog(&wizard_, nullptr, true);
    dialog.SetStartDirectory(QStringLiteral("C:\\Data\\Beta"));
    auto* lookIn = dialog.findChild<QComboBox*>(QStringLiteral("paths"));
    QStringList places;
    for (int i = 0; i < lookIn->count(); ++i) places << lookIn->itemData(i).toString();
    // Drive roots come in letter order, with the chain down to the start directory inserted after
    // its own drive's root.
    EXPECT_EQ(places, (QStringList{"C:\\", "C:\\Data", "C:\\Data\\Beta", "D:\\", "Z:\\"}));
    int d = lookIn->findData(QStringLiteral("D:\\"));
    emit lookIn->activated(d);
    EXPECT_EQ(dialog.CurrentDirectory(), QStringLiteral("D:\\"));
    // Switching to D lists its single folder, Share, first.
    EXPECT_EQ(List(dialog)->model()->index(0, 0).data().toString(), QStringLiteral("Share"));
}

// Drops of folders or text on any of the dialog's widgets are refused and
// change nothing on the drive.
TEST_F(TargetDirDialogTest, ADropChangesNothingOnDisk) {
    TargetDirDialog dialog(&wizard_, nullptr, true);
    Open(dialog);
    QAbstractItemView* list = List(dialog);
    auto* field = dialog.findChild<QLineEdit*>(QStringLiteral("name/filter editor"));
    ASSERT_NE(field, nullptr);
    const QPoint onBeta = list->visualRect(Entry(dialog, QStringLiteral("Beta"))).center();
    struct Target {
        const char* what;
        QWidget* widget;
        QPoint at;
        // clang-format off
    } targets[] = {
        {"a folder of the list", list->viewport(), onBeta},
        {"the list's empty space", list->viewport(), QPoint(list->viewport()->width() - 3, list->viewport()->height() - 3)},
        {"the name field", field, QPoint(5, 5)},
        {"the dialog", &dialog, QPoint(5, 5)},
    };
    // clang-format on
    for (const Target& t : targets) {
        SCOPED_TRACE(t.what);
        // Every target gets a move, a copy and a link drop. Each drop carries both the host URL of
        // Alpha and its Windows path as text.
        for (Qt::DropAction action : {Qt::MoveAction, Qt::CopyAction, Qt::LinkAction}) {
            QMimeData data;
            data.setUrls({QUrl::fromLocalFile(QString::fromStdString(root_.HostPath("C:\\Data\\Alpha")))});
            data.setText(QStringLiteral("C:\\Data\\Alpha"));
            QDragEnterEvent enter(t.at, action, &data, Qt::LeftButton, Qt::NoModifier);
            QApplication::sendEvent(t.widget, &enter);
            // Both the drag-enter and the drop must be left unaccepted. They are sent straight to
            // the widget, so no drag session is needed.
            EXPECT_FALSE(enter.isAccepted());
            QDropEvent drop(QPointF(t.at), action, &data, Qt::LeftButton, Qt::NoModifier);
            QApplication::sendEvent(t.widget, &drop);
            EXPECT_FALSE(drop.isAccepted());
        }
        Settle();
        EXPECT_TRUE(WinDirectoryExists("C:\\Data\\Alpha"));
        EXPECT_TRUE(WinDirectoryExists("C:\\Data\\Beta"));
        // A move or copy onto Beta would have made this folder.
        EXPECT_FALSE(WinDirectoryExists("C:\\Data\\Beta\\Alpha"));
        // A text drop on the name field would have filled it.
        EXPECT_TRUE(field->text().isEmpty()) << field->text().toStdString();
    }
}

// The name field's text is taken relative to the directory shown; the
// answer is always a Windows path, also for what names no folder yet.
TEST_F(TargetDirDialogTest, TypedNamesBecomeWindowsPaths) {
    struct Case {
        const char* reason;
        const char* typed;
        const char* chosen;
    } cases[] = {
        {"nothing typed: the directory shown", "", "C:\\Data"},
        {"a folder of the list", "Beta", "C:\\Data\\Beta"},
        {"another spelling of an existing folder", "c:/DATA/alpha", "C:\\Data\\Alpha"},
        {"a new name", "New place", "C:\\Data\\New place"},
        {"a climb", "..\\Other", "C:\\Other"},
        {"from the drive's root", "\\Top", "C:\\Top"},
        {"a host-looking path is a path on the drive", "/etc", "C:\\etc"},
        {"another drive", "Z:\\x", "Z:\\x"},
    };
    TargetDirDialog dialog(&wizard_, nullptr, true);
    dialog.SetStartDirectory(QStringLiteral("C:\\Data"));
    auto* field = dialog.findChild<QLineEdit*>(QStringLiteral("name/filter editor"));
    ASSERT_NE(field, nullptr);
    // One dialog showing C:\Data for every case. Each case replaces the field's text, so earlier
    // cases have no effect. ".." climbs from C:\Data, a leading backslash or slash starts at the
    // drive's root, and a drive letter keeps its own drive.
    for (const Case& c : cases) {
        field->setText(QString::fromUtf8(c.typed));
        EXPECT_EQ(dialog.ChosenDirectory().toStdString(), c.chosen) << c.reason;
    }
}

// New Folder makes one folder in the directory shown, selects it and lets
// the user name it; only that folder can be renamed, and only to a name a
// folder may take.
TEST_F(TargetDirDialogTest, NewFolderMakesOneFolderThatMayBeRenamed) {
    TargetDirDialog dialog(&wizard_, nullptr, true);
    Open(dialog);
    auto* list = static_cast<QListWidget*>(List(dialog));
    // Makes "New Folder" in the directory shown, selects it, and the chosen directory follows the
    // selection.
    static_cast<QToolButton*>(dialog.Qt2Child("new folder"))->click();
    ASSERT_TRUE(WinDirectoryExists("C:\\Data\\New Folder"));
    ASSERT_NE(list->currentItem(), nullptr);
    EXPECT_EQ(list->currentItem()->text(), QStringLiteral("New Folder"));
    EXPECT_EQ(dialog.ChosenDirectory(), QStringLiteral("C:\\Data\\New Folder"));
    struct Case {
        const char* reason;
        const char* name;
        const char* folder;
    } cases[] = {
        {"a separator is refused", "a\\b", "C:\\Data\\New Folder"},
        {"a wildcard is refused", "a*", "C:\\Data\\New Folder"},
        {"a climb is refused", "..", "C:\\Data\\New Folder"},
        {"dots only are refused", "...", "C:\\Data\\New Folder"},
        {"a trailing dot is refused", "Gamma.", "C:\\Data\\New Folder"},
        {"a stream name is refused", "a:b", "C:\\Data\\New Folder"},
        {"a rooted name is refused", "/Gamma", "C:\\Data\\New Folder"},
        {"the name of an existing folder is refused", "Beta", "C:\\Data\\New Folder"},
        {"a plain name is taken", "Gamma", "C:\\Data\\Gamma"},
        {"and may change again", "Delta", "C:\\Data\\Delta"},
    };
    // The cases build on each other. Refused names leave New Folder where it is. "Gamma" renames
    // it, and "Delta" then renames Gamma, with the chosen directory following each time.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reason);
        list->currentItem()->setText(QString::fromUtf8(c.name));
        EXPECT_TRUE(WinDirectoryExists(c.folder));
        EXPECT_EQ(dialog.ChosenDirectory().toStdString(), c.folder);
    }
    // Afterwards New Folder and Gamma are gone, and the refused "Beta" left the existing Beta
    // untouched.
    EXPECT_FALSE(WinDirectoryExists("C:\\Data\\New Folder"));
    EXPECT_TRUE(WinDirectoryExists("C:\\Data\\Beta"));
    EXPECT_FALSE(WinDirectoryExists("C:\\Data\\Gamma"));
    // A folder the dialog did not make keeps its name.
    QListWidgetItem* alpha = list->findItems(QStringLiteral("Alpha"), Qt::MatchExactly).value(0);
    ASSERT_NE(alpha, nullptr);
    // Alpha is not editable. setText below changes only the item's text, not the folder on disk.
    EXPECT_FALSE(alpha->flags() & Qt::ItemIsEditable);
    alpha->setText(QStringLiteral("Renamed"));
    EXPECT_TRUE(WinDirectoryExists("C:\\Data\\Alpha"));
    EXPECT_FALSE(WinDirectoryExists("C:\\Data\\Renamed"));
}

TEST_F(TargetDirDialogTest, FilterSwallowsRightPressesNullsAndGuardedDelete) {
    TargetDirDialog dialog(&wizard_, nullptr, true);
    QMouseEvent right(QEvent::MouseButtonPress, QPointF(1, 1), QPointF(1, 1), Qt::RightButton, Qt::RightButton,
                      Qt::NoModifier);
    QMouseEvent left(QEvent::MouseButtonPress, QPointF(1, 1), QPointF(1, 1), Qt::LeftButton, Qt::LeftButton,
                     Qt::NoModifier);
    QKeyEvent del(QEvent::KeyPress, Qt::Key_Delete, Qt::NoModifier);
    // Called directly: a null watched object or a null event is swallowed. A right press on the
    // wizard is swallowed, while a left press on it passes on.
    EXPECT_TRUE(dialog.eventFilter(nullptr, &left));
    EXPECT_TRUE(dialog.eventFilter(&wizard_, nullptr));
    EXPECT_TRUE(dialog.eventFilter(&wizard_, &right)) << "installed on the parent, it swallows its right presses";
    EXPECT_FALSE(dialog.eventFilter(&wizard_, &left));
    // Open was not called here, so no file list box is stored and Delete on the list is not
    // swallowed.
    EXPECT_FALSE(dialog.eventFilter(List(dialog), &del)) << "no file list box stored, nothing selected";
}

}  // namespace
