// The multi-purpose dialog's form.
#include "install/crossinstall/wizard/multipurposedisplay.h"

#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QPixmap>
#include <QPushButton>
#include <QVBoxLayout>

#include "install/crossinstall/wizard/dialoghost.h"
#include "install/crossinstall/wizard/formparts.h"
#include "install/crossinstall/wizard/textpane.h"
#include "install/crossinstall/wizard/windowflags.h"

namespace {

// Window icon: a setup box.
// clang-format off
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
// clang-format on

// A row of the form: an indent of 20, then the label.
QHBoxLayout* IndentedRow(QLabel* label) {
    QHBoxLayout* row = new QHBoxLayout();
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(6);
    row->addItem(gui::Spacer(QSizePolicy::Fixed, QSizePolicy::Minimum));
    label->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Minimum);
    row->addWidget(label);
    return row;
}

}  // namespace

MultiPurposeDisplay::MultiPurposeDisplay(QWidget* parent, const char* name, bool modal, uint32_t flags)
    : QDialog(parent, gui::WindowFlagsOf(flags, Qt::Dialog)) {
    setObjectName(QString::fromLatin1(name ? name : "MultiPurposeDisplay"));
    setModal(modal);
    resize(485, 311);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Minimum);
    setWindowTitle(tr("MultiPurposeDisplay"));
    setWindowIcon(QIcon(QPixmap(kWindowIcon)));
    setSizeGripEnabled(false);

    MultiPurposeDisplayLayout = new QVBoxLayout(this);
    MultiPurposeDisplayLayout->setContentsMargins(11, 11, 11, 11);
    MultiPurposeDisplayLayout->setSpacing(6);
    Layout1 = new QVBoxLayout();
    Layout1->setContentsMargins(0, 0, 0, 0);
    Layout1->setSpacing(6);

    lblPreBox = gui::WordBreakLabel(this, "lblPreBox", tr("Add your text here using localization functions."));
    Layout2 = IndentedRow(lblPreBox);
    Layout1->addLayout(Layout2);

    mleMultiPurpose = new TextPane(this, "mleMultiPurpose");
    mleMultiPurpose->setWordWrap(1);
    mleMultiPurpose->setReadOnly(true);
    Layout1->addWidget(mleMultiPurpose);
    Layout1->addItem(gui::Spacer(QSizePolicy::Minimum, QSizePolicy::Minimum));

    lblPostBox = gui::WordBreakLabel(this, "lblPostBox", tr("Add your text here if you want to."));
    Layout3 = IndentedRow(lblPostBox);
    Layout1->addLayout(Layout3);

    Layout4 = new QHBoxLayout();
    Layout4->setContentsMargins(0, 0, 0, 0);
    Layout4->setSpacing(6);
    Layout4->addItem(gui::Spacer(QSizePolicy::Expanding, QSizePolicy::Minimum));
    pbOk = new QPushButton(tr("&OK"), this);
    pbOk->setObjectName(QStringLiteral("pbOk"));
    pbOk->setAutoDefault(true);
    pbOk->setDefault(true);
    Layout4->addWidget(pbOk);
    pbCancel = new QPushButton(tr("&Cancel"), this);
    pbCancel->setObjectName(QStringLiteral("pbCancel"));
    Layout4->addWidget(pbCancel);
    Layout1->addLayout(Layout4);
    MultiPurposeDisplayLayout->addLayout(Layout1);

    connect(pbOk, SIGNAL(clicked()), this, SLOT(accept()));
}

MultiPurposeDisplay::~MultiPurposeDisplay() {}

// A dialog remembers the control that had the keyboard when it was
// closed, and a button with the keyboard is the default: shown again, it
// would come up with the button pressed last. Forgetting that control
// makes it come up as it did the first time (pbOk the default again).
int MultiPurposeDisplay::exec() {
    if (QWidget* focus = focusWidget()) focus->clearFocus();
    return gui::ExecModal(this);
}
