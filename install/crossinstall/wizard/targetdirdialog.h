// The directory chooser behind the install wizard's Browse button: the
// toolkit's file dialog choosing directories only, without a right-button
// menu and without deleting or renaming entries (New Folder stays).
//
// Paths: the program speaks Windows paths. The dialog starts in the host
// place of the Windows directory it is given and hands back the chosen
// directory as a Windows path; both mappings go through the platform layer.
// Its side bar lists the emulated machine's drives.
//
// Children: the program finds the dialog's widgets by the names of the Qt 2
// file dialog ("cd to parent", "OK", the file list box ...); Qt2Child maps
// them to the Qt 6 dialog's widgets.
#pragma once

#include <QFileDialog>
#include <QList>

class QLabel;

class TargetDirDialog : public QFileDialog {
public:
    // Starts in the emulated machine's current directory. With a parent the
    // dialog also filters the parent's events.
    TargetDirDialog(QWidget* parent = nullptr, const char* name = nullptr, bool modal = false);
    // Starts in the Windows directory startDirectory (see SetStartDirectory);
    // a non-empty filter becomes the name filter.
    TargetDirDialog(const QString& startDirectory, const QString& filter, QWidget* parent = nullptr,
                    const char* name = nullptr, bool modal = false);

    // True when the event is swallowed: a null object or event; a right
    // button press; a right-button (context) menu request in the dialog's
    // own views; the Delete key while an entry of the file list is selected
    // and the stored file list box has the focus. Everything else goes to
    // the file dialog.
    bool eventFilter(QObject* watched, QEvent* event) override;

    // Runs the dialog modally through the dialog host: 1 a directory was
    // chosen, 0 cancelled.
    int exec() override;

    // Qt 2 file dialog modes; the directory modes choose directories only.
    enum Mode { AnyFile, ExistingFile, Directory, ExistingFiles, DirectoryOnly };
    void setMode(Mode mode);

    // The Qt 6 widget standing for a child of the Qt 2 file dialog, by its
    // object name ("cd to parent", "go back", "new folder", "mclistbox view",
    // "list view", "OK", "Cancel") or, for the file list, its class name
    // "QFileListBox"; null for any other name.
    QWidget* Qt2Child(const char* name) const;
    // The dialog's labels in the Qt 2 order: look in, file name, file type.
    QList<QLabel*> Qt2Labels() const;

    // The stored file list box (null until the program stores it).
    QWidget* FileListBox() const { return fileListBox_; }
    void SetFileListBox(QWidget* box) { fileListBox_ = box; }

    // Shows the host place of a Windows directory; when it does not exist,
    // its nearest existing parent; nothing when none exists.
    void SetStartDirectory(const QString& windowsPath);
    // The chosen directory (the selected folder, else the current one) as a
    // Windows path with backslashes; empty when no drive holds it.
    QString ChosenDirectory() const;

private:
    void Init(QWidget* parent, const char* name, bool modal);

    QWidget* fileListBox_ = nullptr;
};
