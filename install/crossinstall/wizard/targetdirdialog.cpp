// The directory chooser, built on a plain dialog with its own list.
//
// Qt's file dialog works on the host's file system: its model, look-in box,
// side bar and completer show host paths, it accepts drops that move
// folders, and it keeps a history in the host's settings. This dialog
// instead asks the platform layer for the drives (GetLogicalDrives) and
// lists directories with FindFirstFile, so everything it shows or hands back
// is a path of the emulated machine. It changes the file system in one way
// only: New Folder makes a folder in the directory shown (and that folder
// may be renamed while it is shown).
#include "install/crossinstall/wizard/targetdirdialog.h"

#include <QAbstractItemView>
#include <QComboBox>
#include <QContextMenuEvent>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMouseEvent>
#include <QPushButton>
#include <QStyle>
#include <QToolButton>
#include <string>

#include "common/pathguard.h"
#include "install/crossinstall/wizard/dialoghost.h"
#include "platform/win.h"

namespace {

// Every path crosses between Qt text and the UTF-8 byte strings passed to the platform layer's
// A-suffixed calls through these two helpers, in both directions.
std::string Bytes(const QString& text) { return text.toUtf8().toStdString(); }
QString Text(const std::string& bytes) { return QString::fromUtf8(bytes.c_str()); }

// A missing path gives INVALID_FILE_ATTRIBUTES, which is all ones in Windows and would pass the
// directory-bit test, so it is tested first.
bool IsDirectory(const std::string& windowsPath) {
    win::DWORD attributes = win::GetFileAttributesA(windowsPath.c_str());
    return attributes != win::INVALID_FILE_ATTRIBUTES && (attributes & win::FILE_ATTRIBUTE_DIRECTORY);
}

// A Windows path made absolute and normalised ("c:/a/../b" -> "C:\b"), with
// an upper-case drive letter and no trailing '\' but at a root; empty when
// it is no valid path.
std::string FullPath(const std::string& path) {
    char buffer[win::MAX_PATH];
    // A result of 0 means failure, and a result at or above the buffer size is the size that would
    // be needed; both give an empty string rather than a cut-off path.
    win::DWORD length = win::GetFullPathNameA(path.c_str(), sizeof buffer, buffer, nullptr);
    if (length == 0 || length >= sizeof buffer) return std::string();
    std::string full(buffer, length);
    // Only drive-letter paths pass: a UNC path such as "\\server\share" has no ':' at index 1, and
    // anything shorter than "C:\" is refused too.
    if (full.size() < 3 || full[1] != ':') return std::string();
    full[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(full[0])));
    while (full.size() > 3 && full.back() == '\\') full.pop_back();
    return full;
}

std::string Join(const std::string& directory, const std::string& name) {
    // A root already ends in '\', so Join("C:\", "a") gives "C:\a" and Join("C:\a", "b") gives
    // "C:\a\b". The directory must not be empty, because back() is read.
    return directory.back() == '\\' ? directory + name : directory + "\\" + name;
}

// An existing directory in the machine's spelling of each component
// ("c:\program files" -> "C:\Program Files"); empty when it does not exist.
std::string MachineSpelling(const std::string& path) {
    std::string full = FullPath(path);
    if (full.empty() || !IsDirectory(full)) return std::string();
    // The path is rebuilt one component at a time from the drive root, which FullPath has already
    // upper-cased. FindFirstFile on each partial path reports the stored name in cFileName, so
    // "C:\program files" turns into "C:\Program Files" after one step.
    std::string spelled = full.substr(0, 3);
    size_t pos = 3;
    while (pos < full.size()) {
        size_t cut = full.find('\\', pos);
        if (cut == std::string::npos) cut = full.size();
        std::string candidate = Join(spelled, full.substr(pos, cut - pos));
        win::WIN32_FIND_DATAA found;
        win::HANDLE find = win::FindFirstFileA(candidate.c_str(), &found);
        // A component that has gone since the IsDirectory check makes the whole result empty.
        if (find == win::INVALID_HANDLE_VALUE) return std::string();
        win::FindClose(find);
        spelled = Join(spelled, found.cFileName);
        pos = cut + 1;
    }
    return spelled;
}

// The parent of a full path ("C:\a\b" -> "C:\a", "C:\a" -> "C:\"); a root
// itself.
std::string ParentOf(const std::string& full) {
    // For "C:\a\b" the cut is at index 4, giving "C:\a". For "C:\a" the cut is at index 2, inside
    // the root, so "C:\" keeps its backslash.
    size_t cut = full.find_last_of('\\');
    // Anything of three characters or fewer is a root and is its own parent; callers stop climbing
    // when the parent equals the path.
    if (cut == std::string::npos || full.size() <= 3) return full;
    return cut <= 2 ? full.substr(0, 3) : full.substr(0, cut);
}

// The subdirectories of a directory, in the platform's order.
QStringList Subdirectories(const std::string& directory) {
    QStringList names;
    win::WIN32_FIND_DATAA found;
    // The "*" pattern returns every entry. Files are dropped by the attribute test and "." and
    // ".." by name. A directory that cannot be listed gives an empty list.
    win::HANDLE find = win::FindFirstFileA(Join(directory, "*").c_str(), &found);
    if (find == win::INVALID_HANDLE_VALUE) return names;
    do {
        std::string name = found.cFileName;
        // Inside a do-while, continue jumps to the condition, so FindNextFileA still advances past
        // the skipped entry.
        if (name == "." || name == "..") continue;
        if (found.dwFileAttributes & win::FILE_ATTRIBUTE_DIRECTORY) names << Text(name);
    } while (win::FindNextFileA(find, &found));
    win::FindClose(find);
    return names;
}

// The roots of the drives the machine maps and holds ("C:\").
QStringList DriveRoots() {
    QStringList roots;
    win::DWORD drives = win::GetLogicalDrives();
    for (int i = 0; i < 26; ++i) {
        // Bit i of the mask stands for the letter 'A' + i. A mapped letter is still left out when
        // its root does not answer as a directory.
        if (!(drives & (win::DWORD(1) << i))) continue;
        std::string root = std::string(1, static_cast<char>('A' + i)) + ":\\";
        if (IsDirectory(root)) roots << Text(root);
    }
    return roots;
}

// A name a folder may take: one name the machine keeps as written (so the
// folder stays in the directory shown), with no wildcard or control
// character.
bool IsFolderName(const QString& name) {
    // Both tests must pass: first the shared one-name check on the UTF-8 bytes, then a scan that
    // refuses codes below 32 and any of * ? " < > |.
    if (!PathIsOneName(Bytes(name).c_str())) return false;
    for (QChar c : name) {
        if (c.unicode() < 32 || QStringLiteral("*?\"<>|").contains(c)) return false;
    }
    return true;
}

// The object name given here is the one Qt2Child matches, so the names passed in Init must keep
// the Qt 2 spelling.
QToolButton* Tool(QWidget* parent, const char* name, QStyle::StandardPixmap icon, const QString& tip) {
    auto* button = new QToolButton(parent);
    button->setObjectName(QString::fromLatin1(name));
    button->setIcon(parent->style()->standardIcon(icon));
    button->setToolTip(tip);
    button->setAutoRaise(true);
    return button;
}

}  // namespace

TargetDirDialog::TargetDirDialog(QWidget* parent, const char* name, bool modal) : QDialog(parent) {
    Init(parent, name, modal);
    // FullPath resolves "." against the emulated machine's current directory, and
    // SetStartDirectory climbs from there if it does not exist.
    SetStartDirectory(QStringLiteral("."));
}

TargetDirDialog::TargetDirDialog(const QString& startDirectory, const QString& filter, QWidget* parent,
                                 const char* name, bool modal)
    : QDialog(parent) {
    // Only directories are listed, so the filter is dropped.
    Q_UNUSED(filter);
    Init(parent, name, modal);
    SetStartDirectory(startDirectory);
}

void TargetDirDialog::Init(QWidget* parent, const char* name, bool modal) {
    if (name) setObjectName(QString::fromLatin1(name));
    setModal(modal);
    setFocusPolicy(Qt::StrongFocus);
    setAcceptDrops(false);
    setSizeGripEnabled(true);

    // Created in the Qt 2 order: the three labels come first.
    lookInLabel_ = new QLabel(tr("Look &in:"), this);
    nameLabel_ = new QLabel(tr("File &name:"), this);
    typeLabel_ = new QLabel(tr("File &type:"), this);

    lookIn_ = new QComboBox(this);
    lookIn_->setObjectName(QStringLiteral("paths"));
    lookIn_->setEditable(false);
    // Sizing by a minimum length of 20 characters keeps long paths in the box from widening the
    // dialog.
    lookIn_->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    lookIn_->setMinimumContentsLength(20);
    lookInLabel_->setBuddy(lookIn_);
    up_ = Tool(this, "cd to parent", QStyle::SP_FileDialogToParent, tr("One directory up"));
    goBack_ = Tool(this, "go back", QStyle::SP_ArrowBack, tr("Back"));
    newFolderButton_ = Tool(this, "new folder", QStyle::SP_FileDialogNewFolder, tr("Create New Folder"));
    multiColumn_ = Tool(this, "mclistbox view", QStyle::SP_FileDialogListView, tr("List View"));
    singleColumn_ = Tool(this, "list view", QStyle::SP_FileDialogDetailedView, tr("Detail View"));
    // SetMultiColumn keeps exactly one of these two buttons checked.
    multiColumn_->setCheckable(true);
    singleColumn_->setCheckable(true);

    list_ = new QListWidget(this);
    list_->setObjectName(QStringLiteral("file list"));
    list_->setSelectionMode(QAbstractItemView::SingleSelection);
    // The user cannot start an edit. NewFolder opens the editor itself through editItem, and only
    // on the item Refill flagged editable.
    list_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    list_->setDragEnabled(false);
    list_->setAcceptDrops(false);
    list_->viewport()->setAcceptDrops(false);
    list_->setDragDropMode(QAbstractItemView::NoDragDrop);
    list_->setContextMenuPolicy(Qt::NoContextMenu);
    list_->setUniformItemSizes(true);

    name_ = new QLineEdit(this);
    name_->setObjectName(QStringLiteral("name/filter editor"));
    name_->setAcceptDrops(false);
    name_->setContextMenuPolicy(Qt::NoContextMenu);
    nameLabel_->setBuddy(name_);
    // Only directories are chosen: the type box has no choice to offer.
    types_ = new QComboBox(this);
    types_->setObjectName(QStringLiteral("file types"));
    types_->addItem(tr("Directories"));
    typeLabel_->setBuddy(types_);
    typeLabel_->hide();
    types_->hide();

    ok_ = new QPushButton(tr("OK"), this);
    ok_->setObjectName(QStringLiteral("OK"));
    // As default button, OK is pressed by Enter in the name field, so a typed path is accepted
    // directly.
    ok_->setDefault(true);
    ok_->setAutoDefault(true);
    cancel_ = new QPushButton(tr("Cancel"), this);
    cancel_->setObjectName(QStringLiteral("Cancel"));
    cancel_->setAutoDefault(false);

    // Row 0 holds look-in and the tool buttons, and row 1 the list across all three columns. Rows
    // 2 and 3 pair each label and field with OK and Cancel.
    auto* layout = new QGridLayout(this);
    layout->setContentsMargins(11, 11, 11, 11);
    layout->setSpacing(6);
    auto* top = new QHBoxLayout();
    top->setSpacing(6);
    top->addWidget(lookIn_, 1);
    for (QToolButton* tool : {up_, goBack_, newFolderButton_, multiColumn_, singleColumn_}) top->addWidget(tool);
    layout->addWidget(lookInLabel_, 0, 0);
    layout->addLayout(top, 0, 1, 1, 2);
    layout->addWidget(list_, 1, 0, 1, 3);
    layout->addWidget(nameLabel_, 2, 0);
    layout->addWidget(name_, 2, 1);
    layout->addWidget(ok_, 2, 2);
    layout->addWidget(typeLabel_, 3, 0);
    layout->addWidget(types_, 3, 1);
    layout->addWidget(cancel_, 3, 2);
    resize(520, 360);

    connect(lookIn_, QOverload<int>::of(&QComboBox::activated), this, [this](int index) {
        // The item data holds the unindented path. It is re-spelled because the directory may have
        // gone since the box was filled; then the box is rebuilt and the view stays put.
        std::string spelled = MachineSpelling(Bytes(lookIn_->itemData(index).toString()));
        if (spelled.empty()) {
            FillLookIn();
            return;
        }
        Enter(Text(spelled), true);
    });
    connect(up_, &QToolButton::clicked, this, [this] { GoUp(); });
    connect(goBack_, &QToolButton::clicked, this, [this] { GoBack(); });
    connect(newFolderButton_, &QToolButton::clicked, this, [this] { NewFolder(); });
    connect(multiColumn_, &QToolButton::clicked, this, [this] { SetMultiColumn(true); });
    connect(singleColumn_, &QToolButton::clicked, this, [this] { SetMultiColumn(false); });
    connect(list_, &QListWidget::itemActivated, this, [this](QListWidgetItem* item) {
        // Activating an entry enters it. A name that no longer exists does nothing.
        std::string spelled = MachineSpelling(Join(Bytes(current_), Bytes(item->text())));
        if (!spelled.empty()) Enter(Text(spelled), true);
    });
    connect(list_, &QListWidget::currentItemChanged, this, [this](QListWidgetItem* item) {
        // Refill clears and refills the list under filling_, so the current-item changes it causes
        // do not overwrite the name field.
        if (!filling_ && item) name_->setText(item->text());
    });
    // itemChanged also fires for the setText inside RenameNewFolder and for items added by Refill,
    // which is why that method checks filling_ first.
    connect(list_, &QListWidget::itemChanged, this, [this](QListWidgetItem* item) { RenameNewFolder(item); });
    connect(ok_, &QPushButton::clicked, this, [this] { accept(); });
    connect(cancel_, &QPushButton::clicked, this, [this] { reject(); });

    // Qt 2's file dialog routed its list's and name field's events through
    // this filter; here the dialog installs itself on them.
    for (QWidget* watched : {static_cast<QWidget*>(list_), list_->viewport(), static_cast<QWidget*>(name_)})
        watched->installEventFilter(this);
    // With a parent, the same switch in eventFilter also runs on the parent's events.
    if (parent) parent->installEventFilter(this);
    // The dialog opens in the wrapping, multi-column view.
    SetMultiColumn(true);
}

bool TargetDirDialog::eventFilter(QObject* watched, QEvent* event) {
    // Context-menu and drag events are swallowed only for widgets inside the dialog
    // (isAncestorOf), so for the parent they pass on. A right-button press is swallowed for every
    // watched object.
    if (!watched || !event) return true;
    switch (event->type()) {
    case QEvent::MouseButtonPress:
        if (static_cast<QMouseEvent*>(event)->button() == Qt::RightButton) return true;
        break;
    case QEvent::ContextMenu:
        if (watched->isWidgetType() && isAncestorOf(static_cast<QWidget*>(watched))) return true;
        break;
    case QEvent::DragEnter:
    case QEvent::DragMove:
    case QEvent::Drop:
        if (watched->isWidgetType() && isAncestorOf(static_cast<QWidget*>(watched))) {
            // ignore() marks the drag as refused for its source, and returning true keeps the
            // widget from handling it.
            event->ignore();
            return true;
        }
        break;
    case QEvent::KeyPress:
        // This tests the stored fileListBox_'s focus, not list_'s, so nothing is swallowed until
        // SetFileListBox has been called.
        if (static_cast<QKeyEvent*>(event)->key() == Qt::Key_Delete && fileListBox_ && fileListBox_->hasFocus() &&
            list_->currentItem() && list_->currentItem()->isSelected())
            return true;
        break;
    default: break;
    }
    return QDialog::eventFilter(watched, event);
}

// The modal loop runs through gui::ExecModal instead of QDialog::exec.
int TargetDirDialog::exec() { return gui::ExecModal(this); }

QWidget* TargetDirDialog::Qt2Child(const char* name) const {
    if (!name) return nullptr;
    const QString wanted = QString::fromLatin1(name);
    // The list is known by its Qt 2 class name. Every other child matches on the objectName set in
    // Init, and an unknown or null name gives null.
    if (wanted == QLatin1String("QFileListBox")) return list_;
    for (QWidget* child :
         std::initializer_list<QWidget*>{up_, goBack_, newFolderButton_, multiColumn_, singleColumn_, ok_, cancel_}) {
        if (child->objectName() == wanted) return child;
    }
    return nullptr;
}

QList<QLabel*> TargetDirDialog::Qt2Labels() const { return {lookInLabel_, nameLabel_, typeLabel_}; }

void TargetDirDialog::SetStartDirectory(const QString& windowsPath) {
    // Climbs until a directory exists. With only C:\Games present, "c:/games/new" fails, its
    // parent "C:\games" becomes "C:\Games" and is shown. When no ancestor exists the root is its
    // own parent, so the loop ends with the view unchanged; an invalid path leaves path empty and
    // the loop never runs.
    std::string path = FullPath(Bytes(windowsPath));
    while (!path.empty()) {
        std::string spelled = MachineSpelling(path);
        if (!spelled.empty()) {
            // A new start leaves nothing to go back to, and Enter is told not to remember the
            // directory being left.
            back_.clear();
            Enter(Text(spelled), false);
            return;
        }
        std::string parent = ParentOf(path);
        if (parent == path) return;
        path = parent;
    }
}

QString TargetDirDialog::ChosenDirectory() const {
    const std::string typed = Bytes(name_->text().trimmed());
    // An empty name field, or no directory shown yet, gives the directory shown.
    if (typed.empty() || current_.isEmpty()) return current_;
    bool hasDrive = typed.size() >= 2 && typed[1] == ':';
    bool fromRoot = typed[0] == '\\' || typed[0] == '/';
    const std::string current = Bytes(current_);
    // With "C:\Games" shown: "D:\x" stands for itself, "\Tools" becomes "C:\Tools", and "Sub"
    // becomes "C:\Games\Sub".
    std::string joined = hasDrive ? typed : fromRoot ? current.substr(0, 2) + typed : Join(current, typed);
    std::string spelled = MachineSpelling(joined);
    if (!spelled.empty()) return Text(spelled);
    // A directory that does not exist yet is still normalised by FullPath. If even that fails, the
    // joined text is returned with '/' turned into '\'.
    std::string full = FullPath(joined);
    if (full.empty()) {
        full = joined;
        for (char& c : full)
            if (c == '/') c = '\\';
    }
    return Text(full);
}

void TargetDirDialog::Enter(const QString& directory, bool remember) {
    // Re-entering the directory already shown adds no back entry, and the first directory is never
    // pushed.
    if (remember && !current_.isEmpty() && current_ != directory) back_ << current_;
    current_ = directory;
    // Clearing newFolder_ limits renaming to the directory where the folder was made.
    newFolder_.clear();
    name_->clear();
    // Refill runs after back_ is updated, so the Back button's state reflects the push just made.
    Refill();
    FillLookIn();
}

void TargetDirDialog::Refill() {
    filling_ = true;
    list_->clear();
    const QIcon folder = style()->standardIcon(QStyle::SP_DirIcon);
    for (const QString& name : Subdirectories(Bytes(current_))) {
        auto* item = new QListWidgetItem(folder, name, list_);
        // Only the folder New Folder just made gets the editable flag, the same flag
        // RenameNewFolder checks.
        if (name == newFolder_) item->setFlags(item->flags() | Qt::ItemIsEditable);
    }
    filling_ = false;
    // Up is enabled only beyond a root, which is three characters ("C:\").
    up_->setEnabled(current_.size() > 3);
    goBack_->setEnabled(!back_.isEmpty());
}

// The look-in box: the directory shown and each of its parents up to the
// drive root, then the other drives.
void TargetDirDialog::FillLookIn() {
    lookIn_->clear();
    const std::string current = Bytes(current_);
    QStringList chain;
    // With "C:\A\B" shown, chain becomes "C:\", "C:\A", "C:\A\B". It is listed under the matching
    // drive with 0, 2 and 4 leading spaces; other drives get one entry each.
    for (std::string path = current; !path.empty();) {
        chain.prepend(Text(path));
        std::string parent = ParentOf(path);
        if (parent == path) break;
        path = parent;
    }
    const QIcon drive = style()->standardIcon(QStyle::SP_DriveHDIcon);
    const QIcon folder = style()->standardIcon(QStyle::SP_DirIcon);
    for (const QString& root : DriveRoots()) {
        // The compare ignores case, so a lower-case root in chain still matches the upper-case
        // drive letter.
        if (!chain.isEmpty() && root.compare(chain.first(), Qt::CaseInsensitive) == 0) {
            for (int i = 0; i < chain.size(); ++i) {
                lookIn_->addItem(i == 0 ? drive : folder, QString(i * 2, QLatin1Char(' ')) + chain[i], chain[i]);
            }
            continue;
        }
        lookIn_->addItem(drive, root, root);
    }
    // findData matches the unindented path, selecting the entry for the directory shown. If its
    // drive is missing from DriveRoots, the index is -1 and nothing is selected.
    lookIn_->setCurrentIndex(lookIn_->findData(current_));
}

void TargetDirDialog::GoUp() {
    // At a root there is nothing above, so this does nothing.
    if (current_.size() <= 3) return;
    Enter(Text(ParentOf(Bytes(current_))), true);
}

void TargetDirDialog::GoBack() {
    while (!back_.isEmpty()) {
        // Entries whose directory has gone are dropped one by one until one still exists. Enter is
        // called without remember, so going back never pushes.
        std::string spelled = MachineSpelling(Bytes(back_.takeLast()));
        if (spelled.empty()) continue;
        Enter(Text(spelled), false);
        return;
    }
    // When every entry has gone, no Enter runs to update the button, so it is disabled here.
    goBack_->setEnabled(false);
}

void TargetDirDialog::NewFolder() {
    if (current_.isEmpty()) return;
    const std::string current = Bytes(current_);
    // Tries "New Folder", then "New Folder 2" up to "New Folder 99". Any existing entry, file or
    // folder, skips a name; if all are taken nothing is made.
    for (int n = 1; n < 100; ++n) {
        std::string name = n == 1 ? std::string("New Folder") : "New Folder " + std::to_string(n);
        std::string path = Join(current, name);
        if (win::GetFileAttributesA(path.c_str()) != win::INVALID_FILE_ATTRIBUTES) continue;
        // A failed create ends the attempt instead of trying the next number.
        if (!win::CreateDirectoryA(path.c_str(), nullptr)) return;
        newFolder_ = Text(name);
        // newFolder_ is set before Refill so the new item comes out editable. setCurrentItem then
        // puts its name in the name field, because filling_ is false again.
        Refill();
        const QList<QListWidgetItem*> made = list_->findItems(newFolder_, Qt::MatchExactly);
        if (made.isEmpty()) return;
        list_->setCurrentItem(made.first());
        list_->editItem(made.first());
        return;
    }
}

void TargetDirDialog::RenameNewFolder(QListWidgetItem* item) {
    // Runs on every item change but acts only on an edit of the new folder's item.
    if (filling_ || newFolder_.isEmpty() || !(item->flags() & Qt::ItemIsEditable)) return;
    const QString wanted = item->text().trimmed();
    if (wanted == newFolder_) return;
    const std::string from = Join(Bytes(current_), Bytes(newFolder_));
    const std::string to = Join(Bytes(current_), Bytes(wanted));
    // On success, editing "New Folder" to "Games" moves "C:\X\New Folder" to "C:\X\Games" and
    // newFolder_ becomes "Games".
    if (IsFolderName(wanted) && win::MoveFileA(from.c_str(), to.c_str())) {
        newFolder_ = wanted;
    }
    filling_ = true;
    // The item is reset to newFolder_, the new name on success and the old one otherwise. filling_
    // keeps this setText from re-entering the method.
    item->setText(newFolder_);
    filling_ = false;
    // The name field shows the folder, so OK chooses it.
    name_->setText(newFolder_);
}

void TargetDirDialog::SetMultiColumn(bool multiColumn) {
    // The flow is always top to bottom. Wrapping starts new columns when the list is full; without
    // it there is a single column, and Adjust lays the items out again on resize.
    list_->setFlow(QListView::TopToBottom);
    list_->setWrapping(multiColumn);
    list_->setResizeMode(QListView::Adjust);
    multiColumn_->setChecked(multiColumn);
    singleColumn_->setChecked(!multiColumn);
}
