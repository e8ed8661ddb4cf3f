// Qt 2 wizard page model on a dialog with a page stack and a button row.
//
// Which of Next and Finish shows follows the Qt 2 rules: on the last page,
// or on a page with Finish enabled, Finish replaces Next; when some earlier
// page has Finish enabled both show everywhere but on the last page; on the
// page before an inappropriate last page Finish replaces Next. Help shows
// while any page has Help enabled.
#include "install/crossinstall/wizard/wizard.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMetaMethod>
#include <QStackedWidget>
#include <QVBoxLayout>

#include "install/crossinstall/wizard/windowflags.h"

WizardButton::WizardButton(const QString& text, QWidget* parent) : QPushButton(text, parent) {}

void WizardButton::setVisible(bool visible) {
    // Records a hide by the program, including hide(), so that layout never shows the button again
    // on its own.
    hiddenByProgram_ = !visible;
    QPushButton::setVisible(visible);
}

// Calls the base setVisible directly, so the program's choice stays recorded.
void WizardButton::SetLaidOut(bool visible) { QPushButton::setVisible(visible && !hiddenByProgram_); }

// The slot is kept behind every later clicked connection of this button.
void WizardButton::ConnectLast(QObject* receiver, std::function<void()> slot) {
    lastReceiver_ = receiver;
    last_ = std::move(slot);
    Relink();
}

void WizardButton::connectNotify(const QMetaMethod& signal) {
    // Runs on each new connection. A new clicked connection moves the last slot behind it.
    // relinking_ stops Relink's own connect from recursing.
    if (!relinking_ && last_ && signal.name() == "clicked") Relink();
}

// Connections run in the order made: dropping the last slot's connection and
// making it again puts it behind the one just made.
void WizardButton::Relink() {
    relinking_ = true;
    if (lastConnection_) disconnect(lastConnection_);
    // The receiver is the context, so the connection goes when the receiver is destroyed.
    lastConnection_ = connect(this, &QAbstractButton::clicked, lastReceiver_, [this] { last_(); });
    relinking_ = false;
}

Wizard::Wizard(QWidget* parent, const char* name, bool modal, uint32_t flags)
    : QDialog(parent, gui::WindowFlagsOf(flags, Qt::Dialog)) {
    if (name) setObjectName(QString::fromLatin1(name));
    setModal(modal);

    titleLabel_ = new QLabel(this);
    QFont titleFont = font();
    titleFont.setBold(true);
    // pointSize is -1 for a pixel-sized font, which then keeps its size.
    if (titleFont.pointSize() > 0) titleFont.setPointSize(titleFont.pointSize() + 4);
    titleLabel_->setFont(titleFont);
    stack_ = new QStackedWidget(this);
    QFrame* rule = new QFrame(this);
    rule->setFrameShape(QFrame::HLine);
    rule->setFrameShadow(QFrame::Sunken);

    help_ = new WizardButton(tr("&Help"), this);
    back_ = new WizardButton(tr("< &Back"), this);
    next_ = new WizardButton(tr("&Next >"), this);
    finish_ = new WizardButton(tr("&Finish"), this);
    cancel_ = new WizardButton(tr("&Cancel"), this);

    QVBoxLayout* layout = new QVBoxLayout(this);
    layout->setContentsMargins(6, 6, 6, 6);
    layout->setSpacing(6);
    layout->addWidget(titleLabel_);
    layout->addWidget(stack_, 1);
    layout->addWidget(rule);
    QHBoxLayout* row = new QHBoxLayout();
    row->addWidget(help_);
    row->addStretch(42);
    row->addWidget(back_);
    row->addSpacing(6);
    row->addWidget(next_);
    row->addWidget(finish_);
    row->addSpacing(12);
    row->addWidget(cancel_);
    layout->addLayout(row);

    // Enter presses the default button, which UpdateButtons keeps on the
    // visible one of Next and Finish; the others are never default.
    for (WizardButton* button : {help_, back_, next_, finish_, cancel_}) button->setAutoDefault(false);

    connect(back_, SIGNAL(clicked()), this, SLOT(back()));
    connect(next_, SIGNAL(clicked()), this, SLOT(next()));
    connect(help_, SIGNAL(clicked()), this, SLOT(help()));
    connect(cancel_, SIGNAL(clicked()), this, SLOT(reject()));
    // Accept runs after every other slot connected to Finish, so those slots see the dialog still
    // open.
    finish_->ConnectLast(this, [this] { accept(); });
    UpdateButtons();
}

Wizard::~Wizard() {}

void Wizard::addPage(QWidget* page, const QString& title) { insertPage(page, title, -1); }

void Wizard::insertPage(QWidget* page, const QString& title, int index) {
    // Null pages and pages already added are ignored.
    if (!page || Find(page)) return;
    int count = pageCount();
    if (index < 0 || index > count) index = count;
    // When a page is appended after others, the former last page gains its Next.
    if (index > 0 && index == count) pages_[index - 1].nextEnabled = true;
    pages_.insert(pages_.begin() + index, Page{page, title, true, index > 0, index < count, false, true});
    // Stack order does not matter: showPage picks the widget itself.
    stack_->addWidget(page);
    UpdateButtons();
}

void Wizard::removePage(QWidget* page) {
    int i = indexOf(page);
    if (i < 0) return;
    QWidget* current = current_;
    pages_.erase(pages_.begin() + i);
    stack_->removeWidget(page);
    if (current == page) {
        current_ = nullptr;
        // When the current page is removed, the page before it is shown, or the new first page.
        if (!pages_.empty()) showPage(pages_[i > 0 ? i - 1 : 0].widget);
    } else if (!pages_.empty()) {
        // Shows the unchanged current page again, which refreshes its title and buttons.
        showPage(current);
    }
    UpdateButtons();
}

void Wizard::showPage(QWidget* page) {
    // An unknown page changes nothing except a button refresh.
    if (Page* p = Find(page)) {
        stack_->setCurrentWidget(page);
        current_ = page;
        titleLabel_->setText(p->title);
    }
    UpdateButtons();
}

QWidget* Wizard::page(int index) const {
    return index >= 0 && index < pageCount() ? pages_[static_cast<size_t>(index)].widget : nullptr;
}

int Wizard::indexOf(QWidget* page) const {
    for (size_t i = 0; i < pages_.size(); ++i) {
        if (pages_[i].widget == page) return static_cast<int>(i);
    }
    return -1;
}

QString Wizard::title(QWidget* page) const {
    const Page* p = Find(page);
    return p ? p->title : QString();
}

void Wizard::setTitle(QWidget* page, const QString& title) {
    Page* p = Find(page);
    if (!p) return;
    p->title = title;
    if (page == current_) titleLabel_->setText(title);
}

bool Wizard::appropriate(QWidget* page) const {
    const Page* p = Find(page);
    return p ? p->appropriate : true;
}

void Wizard::setAppropriate(QWidget* page, bool appropriate) { SetPageFlag(page, &Page::appropriate, appropriate); }

void Wizard::setBackEnabled(QWidget* page, bool enable) { SetPageFlag(page, &Page::backEnabled, enable); }

void Wizard::setNextEnabled(QWidget* page, bool enable) { SetPageFlag(page, &Page::nextEnabled, enable); }

void Wizard::setFinishEnabled(QWidget* page, bool enable) { SetPageFlag(page, &Page::finishEnabled, enable); }

void Wizard::setHelpEnabled(QWidget* page, bool enable) { SetPageFlag(page, &Page::helpEnabled, enable); }

QPushButton* Wizard::backButton() const { return back_; }
QPushButton* Wizard::nextButton() const { return next_; }
QPushButton* Wizard::finishButton() const { return finish_; }
QPushButton* Wizard::cancelButton() const { return cancel_; }
QPushButton* Wizard::helpButton() const { return help_; }

void Wizard::setVisible(bool visible) {
    // The first show lands on the first page if none was chosen.
    if (visible && !current_ && !pages_.empty()) showPage(pages_.front().widget);
    QDialog::setVisible(visible);
}

void Wizard::next() {
    int count = pageCount();
    int i = indexOf(current_) + 1;
    while (i < count && !appropriate(pages_[static_cast<size_t>(i)].widget)) ++i;
    // Example: pages A, B, C with C inappropriate, Next from B. Here i goes to 2, then 3, is
    // clamped to 2, and C is shown. An empty wizard gives -1 and nothing.
    if (i >= count) i = count - 1;
    if (i >= 0) showPage(pages_[static_cast<size_t>(i)].widget);
}

void Wizard::back() {
    int i = indexOf(current_) - 1;
    while (i >= 0 && !appropriate(pages_[static_cast<size_t>(i)].widget)) --i;
    // With no appropriate page before, the current page stays.
    if (i >= 0) showPage(pages_[static_cast<size_t>(i)].widget);
}

void Wizard::help() { emit helpClicked(); }

void Wizard::keyPressEvent(QKeyEvent* event) {
    if (event->matches(QKeySequence::Cancel)) {
        event->accept();
        // Escape closes the dialog, which rejects it.
        close();
        return;
    }
    QDialog::keyPressEvent(event);
}

Wizard::Page* Wizard::Find(QWidget* page) {
    for (Page& p : pages_) {
        if (p.widget == page) return &p;
    }
    return nullptr;
}

const Wizard::Page* Wizard::Find(QWidget* page) const {
    for (const Page& p : pages_) {
        if (p.widget == page) return &p;
    }
    return nullptr;
}

// One setter serves every page flag through a pointer to member.
void Wizard::SetPageFlag(QWidget* page, bool Page::*flag, bool value) {
    Page* p = Find(page);
    if (!p) return;
    p->*flag = value;
    UpdateButtons();
}

void Wizard::UpdateButtons() {
    int count = pageCount();
    int index = indexOf(current_);
    const Page* current = index >= 0 ? &pages_[static_cast<size_t>(index)] : nullptr;
    bool isLast = count > 0 && index == count - 1;

    bool earlyFinish = false;
    bool anyHelp = false;
    for (int i = 0; i < count; ++i) {
        const Page& p = pages_[static_cast<size_t>(i)];
        // Finish on the last page does not count as early.
        if (i < count - 1 && p.finishEnabled) earlyFinish = true;
        if (p.helpEnabled) anyHelp = true;
    }
    bool showNext = true;
    bool showFinish = false;
    if (earlyFinish && !isLast) {
        showFinish = true;
    } else if (count == 0 || isLast || (current && current->finishEnabled)) {
        showNext = false;
        showFinish = true;
    }
    // Example: on page 2 of 3 with page 3 inappropriate, Finish replaces Next.
    if (count > 1 && index == count - 2 && !pages_.back().appropriate) {
        showNext = false;
        showFinish = true;
    }
    next_->SetLaidOut(showNext);
    finish_->SetLaidOut(showFinish);
    help_->SetLaidOut(anyHelp);
    // isVisibleTo includes the program's own hiding. Finish is default only when Next is hidden
    // and Finish shows.
    bool finishDefault = !next_->isVisibleTo(this) && finish_->isVisibleTo(this);
    next_->setDefault(!finishDefault);
    finish_->setDefault(finishDefault);

    // With no current page, enabled states are left as they were.
    if (!current) return;
    bool appropriateBefore = false;
    for (int i = index - 1; i >= 0 && !appropriateBefore; --i) {
        appropriateBefore = appropriate(pages_[static_cast<size_t>(i)].widget);
    }
    // Back needs an appropriate page before this one as well as its own flag.
    back_->setEnabled(current->backEnabled && appropriateBefore);
    next_->setEnabled(current->nextEnabled);
    finish_->setEnabled(current->finishEnabled);
    help_->setEnabled(current->helpEnabled);
}
