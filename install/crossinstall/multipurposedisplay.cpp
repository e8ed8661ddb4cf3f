// The multi-purpose dialog's form.
#include "install/crossinstall/multipurposedisplay.h"

#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QPixmap>
#include <QPushButton>
#include <QSpacerItem>
#include <QVBoxLayout>

#include "install/crossinstall/dialoghost.h"
#include "install/crossinstall/textpane.h"
#include "install/crossinstall/windowflags.h"

namespace {

// Window icon: a setup box.
const char* const kWindowIcon[] = {
    "16 16 5 1",
    ". c None",
    "# c #1c2f5e",
    "b c #3a6ea5",
    "w c #ffffff",
    "g c #b8c4d6",
    "................",
    "..############..",
    ".#bbbbbbbbbbbb#.",
    ".#bbbbbwwbbbbb#.",
    ".#bbbbbwwbbbbb#.",
    ".#bbbbbwwbbbbb#.",
    ".#bbbbbwwbbbbb#.",
    ".#bbbwwwwwwbbb#.",
    ".#bbbbwwwwbbbb#.",
    ".#bbbbbwwbbbbb#.",
    ".#bbbbbbbbbbbb#.",
    ".#gggggggggggg#.",
    ".#gwwwwwwwwwwg#.",
    ".#gggggggggggg#.",
    "..############..",
    "................"};

// Each spacer asks for 20 by 20 pixels; its size policies decide whether it stays at that width,
// as the label indents do, or stretches to take spare room.
QSpacerItem* Spacer(QSizePolicy::Policy horizontal, QSizePolicy::Policy vertical) {
    return new QSpacerItem(20, 20, horizontal, vertical);
}

// A label that breaks words, centred vertically, at the left.
QLabel* TextLabel(QWidget* parent, const char* name, const QString& text) {
    // Expanding width with Minimum height and word wrapping let a long text take more lines
    // instead of widening the dialog.
    QLabel* label = new QLabel(parent);
    label->setObjectName(QString::fromLatin1(name));
    label->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Minimum);
    label->setText(text);
    label->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    label->setWordWrap(true);
    return label;
}

}  // namespace

MultiPurposeDisplay::MultiPurposeDisplay(QWidget* parent, const char* name, bool modal, uint32_t flags)
    : QDialog(parent, gui::WindowFlagsOf(flags, Qt::Dialog)) {
    // A null name falls back to the class name, so the object always gets a name that can be
    // found.
    setObjectName(QString::fromLatin1(name ? name : "MultiPurposeDisplay"));
    setModal(modal);
    resize(485, 311);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Minimum);
    setWindowTitle(tr("MultiPurposeDisplay"));
    setWindowIcon(QIcon(QPixmap(kWindowIcon)));
    setSizeGripEnabled(false);

    // The outer layout adds an 11-pixel border around Layout1, which stacks, top to bottom, the
    // label above the pane, the pane, a spacer, the label below it and the button row.
    MultiPurposeDisplayLayout = new QVBoxLayout(this);
    MultiPurposeDisplayLayout->setContentsMargins(11, 11, 11, 11);
    MultiPurposeDisplayLayout->setSpacing(6);
    Layout1 = new QVBoxLayout();
    Layout1->setContentsMargins(0, 0, 0, 0);
    Layout1->setSpacing(6);

    Layout2 = new QHBoxLayout();
    Layout2->setContentsMargins(0, 0, 0, 0);
    Layout2->setSpacing(6);
    // The fixed spacer indents the upper label by 20 pixels from the pane's left edge; the lower
    // label gets the same indent.
    Layout2->addItem(Spacer(QSizePolicy::Fixed, QSizePolicy::Minimum));
    lblPreBox = TextLabel(this, "lblPreBox", tr("Add your text here using localization functions."));
    Layout2->addWidget(lblPreBox);
    Layout1->addLayout(Layout2);

    mleMultiPurpose = new TextPane(this, "mleMultiPurpose");
    mleMultiPurpose->setWordWrap(1);
    // Read-only, so the pane only displays text and the user cannot change it.
    mleMultiPurpose->setReadOnly(true);
    Layout1->addWidget(mleMultiPurpose);
    Layout1->addItem(Spacer(QSizePolicy::Minimum, QSizePolicy::Minimum));

    Layout3 = new QHBoxLayout();
    Layout3->setContentsMargins(0, 0, 0, 0);
    Layout3->setSpacing(6);
    Layout3->addItem(Spacer(QSizePolicy::Fixed, QSizePolicy::Minimum));
    lblPostBox = TextLabel(this, "lblPostBox", tr("Add your text here if you want to."));
    Layout3->addWidget(lblPostBox);
    Layout1->addLayout(Layout3);

    Layout4 = new QHBoxLayout();
    Layout4->setContentsMargins(0, 0, 0, 0);
    Layout4->setSpacing(6);
    // The expanding spacer takes the free width on the left, which keeps OK and Cancel at the
    // right edge.
    Layout4->addItem(Spacer(QSizePolicy::Expanding, QSizePolicy::Minimum));
    pbOk = new QPushButton(tr("&OK"), this);
    pbOk->setObjectName(QStringLiteral("pbOk"));
    pbOk->setAutoDefault(true);
    // As the default button, OK is pressed by Enter from anywhere in the dialog.
    pbOk->setDefault(true);
    Layout4->addWidget(pbOk);
    pbCancel = new QPushButton(tr("&Cancel"), this);
    pbCancel->setObjectName(QStringLiteral("pbCancel"));
    Layout4->addWidget(pbCancel);
    Layout1->addLayout(Layout4);
    MultiPurposeDisplayLayout->addLayout(Layout1);

    // accept() sets the result to Accepted and hides the dialog, which ends a modal run.
    connect(pbOk, SIGNAL(clicked()), this, SLOT(accept()));
}

MultiPurposeDisplay::~MultiPurposeDisplay() {}

// Runs the dialog through gui::ExecModal instead of QDialog's own event loop.
int MultiPurposeDisplay::exec() { return gui::ExecModal(this); }
