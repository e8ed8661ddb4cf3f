// The wizard window with the Qt 2 page model the wizards are written
// against (Qt 6's QWizard works by page ids and re-shows its buttons).
//
// Pages are plain widgets added with a title. Each page has its own
// "appropriate" flag and Back, Next, Finish and Help flags; showing a page
// applies its flags to the buttons every time. next() and back() are virtual
// slots: the Next and Back buttons call them, so a subclass that replaces
// them decides where the wizard goes, and calls Wizard::next() for the
// ordinary step to the next appropriate page.
//
// Buttons: a button the program hides stays hidden across page changes.
// Cancel is connected to reject() by an ordinary connection, which the
// program may cut with
//     disconnect(cancelButton(), SIGNAL(clicked()), this, SLOT(reject()));
// Finish accepts the wizard, but only after every slot the program has
// connected to Finish's clicked(), so those run before the event loop ends.
// Escape and the window's close button both go to close(), so a subclass's
// closeEvent decides (the default close rejects the wizard).
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include <QDialog>
#include <QPushButton>

class QLabel;
class QStackedWidget;

// One of the wizard's buttons.
class WizardButton : public QPushButton {
public:
    WizardButton(const QString& text, QWidget* parent);

    // The program's show() and hide(): a hidden button stays hidden until
    // the program shows it again.
    void setVisible(bool visible) override;
    bool HiddenByProgram() const { return hiddenByProgram_; }
    // The wizard's own layout: shows or hides the button, never showing one
    // the program hid.
    void SetLaidOut(bool visible);
    // Connects clicked() to slot (with receiver as context) and keeps this
    // connection behind every one made later, so it runs last.
    void ConnectLast(QObject* receiver, std::function<void()> slot);

protected:
    void connectNotify(const QMetaMethod& signal) override;

private:
    void Relink();

    bool hiddenByProgram_ = false;
    bool relinking_ = false;
    QObject* lastReceiver_ = nullptr;
    std::function<void()> last_;
    QMetaObject::Connection lastConnection_;
};

class Wizard : public QDialog {
    Q_OBJECT

public:
    // flags are Qt 2 widget flags (windowflags.h); name, when given,
    // becomes the object name.
    explicit Wizard(QWidget* parent = nullptr, const char* name = nullptr, bool modal = false, uint32_t flags = 0);
    ~Wizard() override;

    // Adds a page at the end (at index with insertPage; out of range: the
    // end), appropriate, with Back enabled unless it is first, Next enabled
    // unless it is last, Finish disabled and Help enabled. A page already in
    // the wizard, or null, is ignored.
    virtual void addPage(QWidget* page, const QString& title);
    virtual void insertPage(QWidget* page, const QString& title, int index);
    // Takes the page out of the page list; the widget stays (hidden, still
    // a child of the wizard). When it was current, the page before it (or
    // the new first page) is shown.
    virtual void removePage(QWidget* page);
    // Makes a page of the list current, applies its flags to the buttons and
    // shows its title; a widget that is no page only re-applies the current
    // page's flags.
    virtual void showPage(QWidget* page);

    QWidget* currentPage() const { return current_; }
    // The page at index, null outside the list.
    QWidget* page(int index) const;
    int pageCount() const { return static_cast<int>(pages_.size()); }
    // Index of a page in the list, -1 for a widget that is no page.
    int indexOf(QWidget* page) const;
    QString title(QWidget* page) const;
    void setTitle(QWidget* page, const QString& title);

    // A page's appropriate flag (true for a widget that is no page);
    // next() and back() skip pages that are not appropriate.
    virtual bool appropriate(QWidget* page) const;
    virtual void setAppropriate(QWidget* page, bool appropriate);
    // Per-page button flags, applied whenever the page is shown (at once
    // when it is current). Back is enabled only where an appropriate page
    // lies before the current one.
    virtual void setBackEnabled(QWidget* page, bool enable);
    virtual void setNextEnabled(QWidget* page, bool enable);
    virtual void setFinishEnabled(QWidget* page, bool enable);
    virtual void setHelpEnabled(QWidget* page, bool enable);

    QPushButton* backButton() const;
    QPushButton* nextButton() const;
    QPushButton* finishButton() const;
    QPushButton* cancelButton() const;
    QPushButton* helpButton() const;

    // Showing a wizard without a current page shows its first page.
    void setVisible(bool visible) override;

public slots:
    // Shows the next appropriate page after the current one; past the end,
    // the last page.
    virtual void next();
    // Shows the nearest appropriate page before the current one; nothing
    // when there is none.
    virtual void back();
    // Emits helpClicked().
    virtual void help();

signals:
    void helpClicked();

protected:
    // Escape goes to close() instead of reject().
    void keyPressEvent(QKeyEvent* event) override;

private:
    struct Page {
        QWidget* widget;
        QString title;
        bool appropriate;
        bool backEnabled;
        bool nextEnabled;
        bool finishEnabled;
        bool helpEnabled;
    };

    Page* Find(QWidget* page);
    const Page* Find(QWidget* page) const;
    // Applies the current page's flags and which of Next and Finish shows.
    void UpdateButtons();
    void SetPageFlag(QWidget* page, bool Page::*flag, bool value);

    std::vector<Page> pages_;
    QWidget* current_ = nullptr;
    QLabel* titleLabel_;
    QStackedWidget* stack_;
    WizardButton* back_;
    WizardButton* next_;
    WizardButton* finish_;
    WizardButton* cancel_;
    WizardButton* help_;
};
