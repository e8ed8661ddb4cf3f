// The preparing box's form.
#include "install/crossinstall/wizard/tsymbox.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPixmap>
#include <QVBoxLayout>

#include "install/crossinstall/wizard/dialoghost.h"
#include "install/crossinstall/wizard/formparts.h"

namespace {

// An hourglass.
// clang-format off
const char* const kHourglass[] = {
    "32 32 4 1",
    ". c None",
    "# c #404040",
    "w c #ffffff",
    "s c #d8a93c",
    "................................",
    "................................",
    "......####################......",
    "......####################......",
    ".....#wwwwwwwwwwwwwwwwwwww#.....",
    "......#wwwwwwwwwwwwwwwwww#......",
    ".......#wwwwwwwwwwwwwwww#.......",
    "........#wwwwwwwwwwwwww#........",
    "........#wwwwwwwwwwwwww#........",
    ".........#ssssssssssss#.........",
    "..........#ssssssssss#..........",
    "..........#ssssssssss#..........",
    "...........#ssssssss#...........",
    "............#ssssss#............",
    "............#ssssss#............",
    ".............#wwww#.............",
    ".............#wwww#.............",
    "............#wwwwww#............",
    "............#wwwwww#............",
    "...........#wwwwwwww#...........",
    "..........#wwwwwwwwww#..........",
    "..........#ssssssssss#..........",
    ".........#ssssssssssss#.........",
    "........#ssssssssssssss#........",
    "........#ssssssssssssss#........",
    ".......#ssssssssssssssss#.......",
    "......#ssssssssssssssssss#......",
    ".....#ssssssssssssssssssss#.....",
    "......####################......",
    "......####################......",
    "................................",
    "................................"};
// clang-format on

}  // namespace

// Lays the box out as one row (icon, spacer, body text, spacer) inside vertical layouts, with
// expanding spacers above and below that keep the row vertically centred in whatever height the
// box has.
TSYMBox::TSYMBox(QWidget* parent, const char* name, bool modal, uint32_t flags)
    : SemiModal(parent, name ? name : "TSYMBox", modal, flags) {
    // The box is resized before it is moved because the centring uses width() and height(). For
    // example, with a parent at x 100 and 500 wide, the box's x is 100 + (500 - 300) / 2 = 200.
    resize(300, 50);
    if (parent) {
        move(parent->x() + (parent->width() - width()) / 2, parent->y() + (parent->height() - height()) / 2);
    }
    setWindowTitle(QStringLiteral("TSYMBox"));

    TSYMBoxLayout = new QVBoxLayout(this);
    TSYMBoxLayout->setContentsMargins(11, 11, 11, 11);
    TSYMBoxLayout->setSpacing(6);
    TSYMBoxLayout->addItem(gui::Spacer(QSizePolicy::Minimum, QSizePolicy::Expanding));
    Layout1 = new QVBoxLayout();
    Layout1->setContentsMargins(0, 0, 0, 0);
    Layout1->setSpacing(0);

    Layout2 = new QHBoxLayout();
    Layout2->setContentsMargins(0, 0, 0, 0);
    Layout2->setSpacing(6);
    lblIcon = new QLabel(this);
    lblIcon->setObjectName(QStringLiteral("lblIcon"));
    // The pixmap is built from the 32 by 32, four-colour image data above, and scaled contents
    // stretch it to the label's size.
    lblIcon->setPixmap(QPixmap(kHourglass));
    lblIcon->setScaledContents(true);
    Layout2->addWidget(lblIcon);
    Layout2->addItem(gui::Spacer(QSizePolicy::Expanding, QSizePolicy::Minimum));
    lblBody = new QLabel(this);
    lblBody->setObjectName(QStringLiteral("lblBody"));
    lblBody->setText(QStringLiteral("Insert message here."));
    // The body text sits between two expanding spacers, so it floats between the icon and the
    // box's right edge rather than taking the spare width.
    lblBody->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    Layout2->addWidget(lblBody);
    Layout2->addItem(gui::Spacer(QSizePolicy::Expanding, QSizePolicy::Minimum));
    Layout1->addLayout(Layout2);
    Layout1->addItem(gui::Spacer(QSizePolicy::Minimum, QSizePolicy::Expanding));
    TSYMBoxLayout->addLayout(Layout1);
}

TSYMBox::~TSYMBox() {}

void TSYMBox::changeEvent(QEvent* event) {
    // The base class handles the event first; only a caption change can widen the box.
    SemiModal::changeEvent(event);
    if (event->type() != QEvent::WindowTitleChange) return;
    const int needed = gui::CaptionWidth(this, windowTitle());
    // The box only ever grows, never shrinks to fit a shorter caption.
    if (needed <= width()) return;
    // The move reads the old width, so it must come before the resize. For example, at width 300
    // with 400 needed, the box moves 50 left and then becomes 400 wide, so its centre stays put;
    // without a parent only the right edge moves.
    if (parentWidget()) move(x() - (needed - width()) / 2, y());
    resize(needed, height());
}
