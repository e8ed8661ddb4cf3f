// The directory chooser on a fresh emulated machine: a right click on the
// file list opens no menu, Delete on a selected folder leaves it (and still
// edits the name field), a chosen folder comes back as a C:\ path, the start
// directory is the nearest existing one, and the Qt 2 child names find the
// Qt 6 widgets.
#include <QAbstractItemView>
#include <QApplication>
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

bool WinDirectoryExists(const char* path) {
    win::DWORD attributes = win::GetFileAttributesA(path);
    return attributes != win::INVALID_FILE_ATTRIBUTES && (attributes & win::FILE_ATTRIBUTE_DIRECTORY);
}

class TargetDirDialogTest : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* dir : {"C:\\Data", "C:\\Data\\Alpha", "C:\\Data\\Beta"}) ASSERT_EQ(win::_mkdir(dir), 0) << dir;
    }

    QAbstractItemView* List(TargetDirDialog& dialog) {
        return qobject_cast<QAbstractItemView*>(dialog.Qt2Child("QFileListBox"));
    }

    // The list's entry of that name, once the file system model has it.
    QModelIndex Entry(TargetDirDialog& dialog, const QString& name) {
        QAbstractItemView* list = List(dialog);
        QModelIndex found;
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
        dialog.SetStartDirectory(QStringLiteral("C:\\Data"));
        dialog.SetFileListBox(dialog.Qt2Child("QFileListBox"));
        dialog.show();
        dialog.activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&dialog));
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

void Settle() { guitest::ProcessUntil([] { return false; }, 300); }

TEST_F(TargetDirDialogTest, RightClickOnTheFileListOpensNoMenu) {
    TargetDirDialog dialog(&wizard_, nullptr, true);
    Open(dialog);
    QAbstractItemView* list = List(dialog);
    QPoint entry = list->visualRect(Entry(dialog, QStringLiteral("Alpha"))).center();
    PopupWatch watch;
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
    auto* field = dialog.findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
    ASSERT_NE(field, nullptr);
    field->setFocus();
    field->setText(QStringLiteral("Gamma"));
    field->setCursorPosition(0);
    QTest::keyClick(dialog.windowHandle(), Qt::Key_Delete);
    EXPECT_EQ(field->text(), QStringLiteral("amma"));
}

TEST_F(TargetDirDialogTest, NewFolderStaysAvailable) {
    TargetDirDialog dialog(&wizard_, nullptr, true);
    Open(dialog);
    QWidget* newFolder = dialog.Qt2Child("new folder");
    ASSERT_NE(newFolder, nullptr);
    EXPECT_TRUE(newFolder->isEnabled());
    EXPECT_TRUE(newFolder->isVisible());
}

TEST_F(TargetDirDialogTest, ChosenFolderComesBackAsAWindowsPath) {
    TargetDirDialog dialog(&wizard_, nullptr, true);
    dialog.SetStartDirectory(QStringLiteral("C:\\Data"));
    // As the wizard wires it: its slot reads the choice when OK is clicked.
    QString seenBySlot;
    QObject::connect(static_cast<QPushButton*>(dialog.Qt2Child("OK")), &QPushButton::clicked,
                     [&] { seenBySlot = dialog.ChosenDirectory(); });
    guitest::DialogScript script;
    script.Modal("QFileDialog", [&](QDialog*) {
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
    WriteHostFile(root_.HostPath("C:\\Data\\readme.txt"), "text");
    for (const Case& c : cases) {
        TargetDirDialog dialog(&wizard_, nullptr, true);
        dialog.SetStartDirectory(QStringLiteral("C:\\Data\\Alpha"));
        dialog.SetStartDirectory(QString::fromUtf8(c.start));
        EXPECT_EQ(dialog.ChosenDirectory().toStdString(), c.expected) << c.reason;
    }
    win::SetCurrentDirectoryA("C:\\Data\\Beta");
    TargetDirDialog plain(&wizard_, nullptr, true);
    EXPECT_EQ(plain.ChosenDirectory(), QStringLiteral("C:\\Data\\Beta")) << "the first constructor starts here";
    TargetDirDialog given(QStringLiteral("C:\\Data\\Alpha"), QString(), &wizard_, "dir", true);
    EXPECT_EQ(given.ChosenDirectory(), QStringLiteral("C:\\Data\\Alpha"));
    EXPECT_EQ(given.objectName(), QStringLiteral("dir"));
}

TEST_F(TargetDirDialogTest, Qt2ChildNamesFindTheDialogsWidgets) {
    TargetDirDialog dialog(&wizard_, nullptr, true);
    struct Case {
        const char* qt2;
        const char* className;
    } cases[] = {
        {"cd to parent", "QToolButton"}, {"go back", "QToolButton"},   {"new folder", "QToolButton"},
        {"mclistbox view", "QToolButton"}, {"list view", "QToolButton"}, {"OK", "QPushButton"},
        {"Cancel", "QPushButton"},         {"QFileListBox", "QListView"},
    };
    for (const Case& c : cases) {
        QWidget* child = dialog.Qt2Child(c.qt2);
        ASSERT_NE(child, nullptr) << c.qt2;
        EXPECT_STREQ(child->metaObject()->className(), c.className) << c.qt2;
    }
    EXPECT_NE(dialog.Qt2Child("cd to parent"), dialog.Qt2Child("go back"));
    EXPECT_NE(dialog.Qt2Child("mclistbox view"), dialog.Qt2Child("list view"));
    EXPECT_NE(dialog.Qt2Child("OK"), dialog.Qt2Child("Cancel"));
    EXPECT_EQ(dialog.Qt2Child("preview"), nullptr);
    EXPECT_EQ(dialog.Qt2Child(nullptr), nullptr);

    QList<QLabel*> labels = dialog.Qt2Labels();
    ASSERT_EQ(labels.size(), 3);
    EXPECT_EQ(labels[0]->text(), QStringLiteral("Look in:"));
    EXPECT_EQ(labels[2]->text(), QStringLiteral("Files of type:"));
    EXPECT_EQ(dialog.fileMode(), QFileDialog::Directory);
    EXPECT_TRUE(dialog.testOption(QFileDialog::ShowDirsOnly));
    EXPECT_EQ(dialog.FileListBox(), nullptr) << "stored only by the program";
    EXPECT_EQ(dialog.viewMode(), QFileDialog::List) << "the file list is the view shown";

    bool cDrive = false;
    for (const QUrl& url : dialog.sidebarUrls()) {
        if (url.toLocalFile().toStdString() == root_.HostPath("C:\\")) cDrive = true;
    }
    EXPECT_TRUE(cDrive) << "the side bar lists drive C";
}

TEST_F(TargetDirDialogTest, FilterSwallowsRightPressesNullsAndGuardedDelete) {
    TargetDirDialog dialog(&wizard_, nullptr, true);
    QMouseEvent right(QEvent::MouseButtonPress, QPointF(1, 1), QPointF(1, 1), Qt::RightButton, Qt::RightButton,
                      Qt::NoModifier);
    QMouseEvent left(QEvent::MouseButtonPress, QPointF(1, 1), QPointF(1, 1), Qt::LeftButton, Qt::LeftButton,
                     Qt::NoModifier);
    QKeyEvent del(QEvent::KeyPress, Qt::Key_Delete, Qt::NoModifier);
    EXPECT_TRUE(dialog.eventFilter(nullptr, &left));
    EXPECT_TRUE(dialog.eventFilter(&wizard_, nullptr));
    EXPECT_TRUE(dialog.eventFilter(&wizard_, &right)) << "installed on the parent, it swallows its right presses";
    EXPECT_FALSE(dialog.eventFilter(&wizard_, &left));
    EXPECT_FALSE(dialog.eventFilter(List(dialog), &del)) << "no file list box stored, nothing selected";
}

}  // namespace
