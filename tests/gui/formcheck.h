// Checks of a wizard's form as built: its pages with their titles, and its
// named widgets with class, place, default text and focus policy.
#pragma once

#include <QAbstractButton>
#include <QLabel>
#include <QString>
#include <QWidget>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "install/crossinstall/wizard/wizard.h"

namespace formcheck {

// A label's or button's text; empty for other widgets.
inline QString TextOf(QWidget* widget) {
    if (auto* label = qobject_cast<QLabel*>(widget)) return label->text();
    if (auto* button = qobject_cast<QAbstractButton*>(widget)) return button->text();
    return QString();
}

struct Page {
    const char* page;
    const char* title;
};

// The wizard holds exactly these pages, in this order, with these titles.
inline void ExpectPages(Wizard& wizard, const std::vector<Page>& pages) {
    ASSERT_EQ(static_cast<int>(pages.size()), wizard.pageCount());
    for (int i = 0; i < wizard.pageCount(); ++i) {
        SCOPED_TRACE(pages[i].page);
        EXPECT_EQ(pages[i].page, wizard.page(i)->objectName().toStdString());
        EXPECT_EQ(pages[i].title, wizard.title(wizard.page(i)).toStdString());
    }
}

constexpr int kAnyFocus = -1;  // the toolkit's default, not checked

struct Widget {
    const char* name;
    const char* cls;
    const char* inside;  // the parent widget's name
    const char* text;    // null: not checked
    int focus;           // a Qt::FocusPolicy, or kAnyFocus
};

// Every widget is found by name in the form with its class, parent, text and
// focus policy.
inline void ExpectWidgets(QWidget& form, const std::vector<Widget>& widgets) {
    for (const Widget& w : widgets) {
        SCOPED_TRACE(w.name);
        QWidget* widget = form.findChild<QWidget*>(QString::fromLatin1(w.name));
        ASSERT_NE(nullptr, widget);
        EXPECT_TRUE(widget->inherits(w.cls)) << widget->metaObject()->className();
        ASSERT_NE(nullptr, widget->parentWidget());
        EXPECT_EQ(w.inside, widget->parentWidget()->objectName().toStdString());
        if (w.text) {
            EXPECT_EQ(w.text, TextOf(widget).toStdString());
        }
        if (w.focus != kAnyFocus) {
            EXPECT_EQ(w.focus, static_cast<int>(widget->focusPolicy()));
        }
    }
}

}  // namespace formcheck
