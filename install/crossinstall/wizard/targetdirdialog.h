// The directory chooser behind the install wizard's Browse button: a
// directory-only file dialog over the emulated machine, without a
// right-button menu, without drag and drop, and without deleting or
// renaming entries (New Folder creates a folder and may rename the folder
// it just made).
//
// Paths: the dialog lists the machine's drives (C:\ and the others it maps)
// and their directories through the platform layer's Windows calls, shows
// only Windows paths and hands back a Windows path. It never sees a host
// path, and it keeps no state outside itself (no history saved anywhere).
//
// Children: the program finds the dialog's widgets by the names of the Qt 2
// file dialog; the widgets carry those object names ("cd to parent", "go
// back", "new folder", "mclistbox view", "list view", "OK", "Cancel"), the
// file list is found by its Qt 2 class name "QFileListBox" (Qt2Child), and
// the first three labels in creation order are look in, file name and file
// type.
#pragma once

#include <QDialog>
#include <QList>
#include <QString>
#include <QStringList>

class QComboBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QListWidgetItem;
class QPushButton;
class QToolButton;

class TargetDirDialog : public QDialog {
public:
    // Starts in the emulated machine's current directory. With a parent the
    // dialog also filters the parent's events.
    TargetDirDialog(QWidget* parent = nullptr, const char* name = nullptr, bool modal = false);
    // Starts in the Windows directory startDirectory (see SetStartDirectory);
    // the filter is not used: the dialog lists directories only.
    TargetDirDialog(const QString& startDirectory, const QString& filter, QWidget* parent = nullptr,
                    const char* name = nullptr, bool modal = false);

    // True when the event is swallowed: a null object or event; a right
    // button press; a right-button (context) menu request in the dialog's
    // own widgets; any drag or drop; the Delete key while an entry of the
    // file list is selected and the stored file list box has the focus.
    // Everything else goes on as usual.
    bool eventFilter(QObject* watched, QEvent* event) override;

    // Runs the dialog modally through the dialog host: 1 a directory was
    // chosen, 0 cancelled.
    int exec() override;

    // Qt 2 file dialog modes. Every mode lists directories only; the mode
    // is kept for the program to read back.
    enum Mode { AnyFile, ExistingFile, Directory, ExistingFiles, DirectoryOnly };
    void setMode(Mode mode) { mode_ = mode; }
    Mode mode() const { return mode_; }

    // The widget standing for a child of the Qt 2 file dialog, by its
    // object name ("cd to parent", "go back", "new folder", "mclistbox
    // view", "list view", "OK", "Cancel") or, for the file list, its class
    // name "QFileListBox"; null for any other name.
    QWidget* Qt2Child(const char* name) const;
    // The dialog's labels in the Qt 2 order: look in, file name, file type.
    QList<QLabel*> Qt2Labels() const;

    // The stored file list box (null until the program stores it).
    QWidget* FileListBox() const { return fileListBox_; }
    void SetFileListBox(QWidget* box) { fileListBox_ = box; }

    // Shows a Windows directory (any letter case, '/' or '\'); when it does
    // not exist, its nearest existing parent; nothing when none exists.
    void SetStartDirectory(const QString& windowsPath);
    // The directory shown, as a Windows path in the machine's spelling
    // ("C:\Program Files").
    QString CurrentDirectory() const { return current_; }
    // The chosen directory as a Windows path with backslashes: the name
    // field's text taken relative to the directory shown (a path with a
    // drive stands for itself), else the directory shown.
    QString ChosenDirectory() const;

private:
    void Init(QWidget* parent, const char* name, bool modal);
    // Shows a directory that exists (in the machine's spelling); remember
    // puts the one left on the back list.
    void Enter(const QString& directory, bool remember);
    void Refill();
    void FillLookIn();
    void GoUp();
    void GoBack();
    void NewFolder();
    void RenameNewFolder(QListWidgetItem* item);
    void SetMultiColumn(bool multiColumn);

    Mode mode_ = DirectoryOnly;
    QWidget* fileListBox_ = nullptr;
    QString current_;
    QStringList back_;
    // The folder New Folder made last (its name), which may be renamed once.
    QString newFolder_;
    bool filling_ = false;

    QLabel* lookInLabel_;
    QComboBox* lookIn_;
    QToolButton* up_;
    QToolButton* goBack_;
    QToolButton* newFolderButton_;
    QToolButton* multiColumn_;
    QToolButton* singleColumn_;
    QListWidget* list_;
    QLabel* nameLabel_;
    QLineEdit* name_;
    QLabel* typeLabel_;
    QComboBox* types_;
    QPushButton* ok_;
    QPushButton* cancel_;
};
