// The directory chooser on Qt 6's own (non-native) file dialog.
//
// Qt 2's file dialog routed the events of its list and name field through
// the dialog's eventFilter; Qt 6's does not, so the dialog installs itself
// on those widgets. Qt 6 also opens its menu from a separate context-menu
// event and deletes through a Delete shortcut on each view (with its own
// confirmation box outside the dialog host), so the filter swallows the
// views' context-menu events, the shortcuts are switched off and the views
// get no edit triggers (no renaming; New Folder still opens the editor for
// the folder it makes).
#include "install/crossinstall/wizard/targetdirdialog.h"

#include <QAbstractItemView>
#include <QDialogButtonBox>
#include <QFile>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPushButton>
#include <QShortcut>
#include <QUrl>
#include <string>

#include "install/crossinstall/wizard/dialoghost.h"
#include "platform/win.h"

namespace {

// Qt 2 object or class names of the file dialog's children and the object
// names of their Qt 6 counterparts.
const struct {
    const char* qt2;
    const char* qt6;
} kChildren[] = {
    {"cd to parent", "toParentButton"}, {"go back", "backButton"},   {"new folder", "newFolderButton"},
    {"mclistbox view", "listModeButton"}, {"list view", "detailModeButton"}, {"QFileListBox", "listView"},
};

const char* const kViews[] = {"listView", "treeView"};

bool IsDirectory(const char* windowsPath) {
    win::DWORD attributes = win::GetFileAttributesA(windowsPath);
    return attributes != win::INVALID_FILE_ATTRIBUTES && (attributes & win::FILE_ATTRIBUTE_DIRECTORY);
}

// The parent of a Windows path ("C:\a\b" -> "C:\a", "C:\a" -> "C:\"); the
// path itself at a root; empty when it has no separator.
std::string ParentOf(std::string path) {
    while (path.size() > 3 && (path.back() == '\\' || path.back() == '/')) path.pop_back();
    size_t cut = path.find_last_of("\\/");
    if (cut == std::string::npos) return std::string();
    if (cut == 2 && path[1] == ':') return path.substr(0, 3);
    return path.substr(0, cut);
}

}  // namespace

TargetDirDialog::TargetDirDialog(QWidget* parent, const char* name, bool modal) : QFileDialog(parent) {
    Init(parent, name, modal);
    SetStartDirectory(QStringLiteral("."));
}

TargetDirDialog::TargetDirDialog(const QString& startDirectory, const QString& filter, QWidget* parent,
                                 const char* name, bool modal)
    : QFileDialog(parent) {
    Init(parent, name, modal);
    SetStartDirectory(startDirectory);
    if (!filter.isEmpty()) setNameFilter(filter);
}

void TargetDirDialog::Init(QWidget* parent, const char* name, bool modal) {
    setOption(QFileDialog::DontUseNativeDialog, true);
    if (name) setObjectName(QString::fromLatin1(name));
    setModal(modal);
    setFocusPolicy(Qt::StrongFocus);
    fileListBox_ = nullptr;
    setMode(DirectoryOnly);
    // The Qt 2 dialog opened on its list box, the file list the program
    // guards; Qt 6 opens on its detail view.
    setViewMode(QFileDialog::List);

    for (const char* viewName : kViews) {
        QAbstractItemView* view = findChild<QAbstractItemView*>(QString::fromLatin1(viewName));
        if (!view) continue;
        view->installEventFilter(this);
        view->viewport()->installEventFilter(this);
        view->setEditTriggers(QAbstractItemView::NoEditTriggers);
        for (QShortcut* shortcut : view->findChildren<QShortcut*>()) shortcut->setEnabled(false);
    }
    if (QLineEdit* nameField = findChild<QLineEdit*>(QStringLiteral("fileNameEdit"))) nameField->installEventFilter(this);
    if (parent) parent->installEventFilter(this);

    QList<QUrl> drives;
    for (char letter = 'A'; letter <= 'Z'; ++letter) {
        const char root[] = {letter, ':', '\\', '\0'};
        if (!IsDirectory(root)) continue;
        std::string host = win::HostPathOf(root);
        if (!host.empty()) drives << QUrl::fromLocalFile(QFile::decodeName(host.c_str()));
    }
    setSidebarUrls(drives);
}

bool TargetDirDialog::eventFilter(QObject* watched, QEvent* event) {
    if (!watched || !event) return true;
    switch (event->type()) {
    case QEvent::MouseButtonPress:
        if (static_cast<QMouseEvent*>(event)->button() == Qt::RightButton) return true;
        break;
    case QEvent::ContextMenu:
        if (watched->isWidgetType() && isAncestorOf(static_cast<QWidget*>(watched))) return true;
        break;
    case QEvent::KeyPress:
        if (static_cast<QKeyEvent*>(event)->key() == Qt::Key_Delete && fileListBox_ && fileListBox_->hasFocus()) {
            QAbstractItemView* list = findChild<QAbstractItemView*>(QStringLiteral("listView"));
            if (list && list->selectionModel() && list->selectionModel()->hasSelection()) return true;
        }
        break;
    default:
        break;
    }
    return QFileDialog::eventFilter(watched, event);
}

int TargetDirDialog::exec() { return gui::ExecModal(this); }

void TargetDirDialog::setMode(Mode mode) {
    switch (mode) {
    case AnyFile:
        setFileMode(QFileDialog::AnyFile);
        break;
    case ExistingFile:
        setFileMode(QFileDialog::ExistingFile);
        break;
    case ExistingFiles:
        setFileMode(QFileDialog::ExistingFiles);
        break;
    case Directory:
    case DirectoryOnly:
        setFileMode(QFileDialog::Directory);
        break;
    }
    setOption(QFileDialog::ShowDirsOnly, mode == DirectoryOnly);
}

QWidget* TargetDirDialog::Qt2Child(const char* name) const {
    if (!name) return nullptr;
    QString wanted = QString::fromLatin1(name);
    if (wanted == QLatin1String("OK") || wanted == QLatin1String("Cancel")) {
        QDialogButtonBox* box = findChild<QDialogButtonBox*>(QStringLiteral("buttonBox"));
        if (!box) return nullptr;
        QDialogButtonBox::ButtonRole role =
            wanted == QLatin1String("OK") ? QDialogButtonBox::AcceptRole : QDialogButtonBox::RejectRole;
        for (QAbstractButton* button : box->buttons()) {
            if (box->buttonRole(button) == role) return button;
        }
        return nullptr;
    }
    for (const auto& child : kChildren) {
        if (wanted == QLatin1String(child.qt2)) return findChild<QWidget*>(QString::fromLatin1(child.qt6));
    }
    return nullptr;
}

QList<QLabel*> TargetDirDialog::Qt2Labels() const {
    QList<QLabel*> labels;
    for (const char* name : {"lookInLabel", "fileNameLabel", "fileTypeLabel"}) {
        if (QLabel* label = findChild<QLabel*>(QString::fromLatin1(name))) labels << label;
    }
    return labels;
}

void TargetDirDialog::SetStartDirectory(const QString& windowsPath) {
    std::string path = windowsPath.toUtf8().toStdString();
    while (!path.empty()) {
        if (IsDirectory(path.c_str())) {
            std::string host = win::HostPathOf(path.c_str());
            if (!host.empty()) {
                setDirectory(QFile::decodeName(host.c_str()));
                return;
            }
        }
        std::string parent = ParentOf(path);
        if (parent == path) return;
        path = parent;
    }
}

QString TargetDirDialog::ChosenDirectory() const {
    QStringList files = selectedFiles();
    QString host = files.isEmpty() ? directory().absolutePath() : files.first();
    return QString::fromUtf8(win::WinPathOf(QFile::encodeName(host).toStdString()).c_str());
}
