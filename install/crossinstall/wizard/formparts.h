// Pieces the wizards' forms are built from, as the Qt 2 form designer made
// them: spacers, labels, radio buttons, button groups, progress bars, the
// pages' two box layouts and the title band at the top of every page.
#pragma once

#include <initializer_list>

#include <QBoxLayout>
#include <QLabel>
#include <QPalette>
#include <QSizePolicy>
#include <QSpacerItem>

class QFrame;
class QProgressBar;
class QRadioButton;

namespace gui {

// A 20 x 20 spacer with the given size types.
inline QSpacerItem* Spacer(QSizePolicy::Policy horizontal, QSizePolicy::Policy vertical) {
    return new QSpacerItem(20, 20, horizontal, vertical);
}

// The spacers of the forms, by the role they play in a line.
inline QSpacerItem* HStretch() { return Spacer(QSizePolicy::Expanding, QSizePolicy::Minimum); }
inline QSpacerItem* VStretch() { return Spacer(QSizePolicy::Minimum, QSizePolicy::Expanding); }
inline QSpacerItem* Indent20() { return Spacer(QSizePolicy::Fixed, QSizePolicy::Minimum); }
inline QSpacerItem* Gap() { return Spacer(QSizePolicy::Minimum, QSizePolicy::Minimum); }
inline QSpacerItem* SoftStretch() { return Spacer(QSizePolicy::MinimumExpanding, QSizePolicy::Minimum); }

// A label with the "word-break left" alignment (left, vertically centred,
// words wrapped).
inline QLabel* WordBreakLabel(QWidget* parent, const char* name, const QString& text) {
    QLabel* label = new QLabel(text, parent);
    label->setObjectName(QString::fromLatin1(name));
    label->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    label->setWordWrap(true);
    return label;
}

template <class Layout>
Layout* Boxed(Layout* layout, int spacing, int margin) {
    layout->setSpacing(spacing);
    layout->setContentsMargins(margin, margin, margin, margin);
    return layout;
}

// A row: a horizontal box layout with the spacing and no margin.
QHBoxLayout* Row(int spacing);

// One item of a layout's line: a widget, a spacer or a layout.
struct Item {
    Item(QWidget* w) : widget(w) {}
    Item(QSpacerItem* s) : spacer(s) {}
    Item(QLayout* l) : layout(l) {}
    QWidget* widget = nullptr;
    QSpacerItem* spacer = nullptr;
    QLayout* layout = nullptr;
};

// Adds the items to a box layout in order, each with stretch 0 and no
// alignment; answers the box.
template <class Box>
Box* Fill(Box* box, std::initializer_list<Item> items) {
    for (const Item& item : items) {
        if (item.widget) box->addWidget(item.widget);
        if (item.spacer) box->addItem(item.spacer);
        if (item.layout) box->addLayout(item.layout);
    }
    return box;
}

template <class Widget>
Widget* Named(Widget* widget, const char* name) {
    widget->setObjectName(QString::fromLatin1(name));
    return widget;
}

// A label that takes the focus (StrongFocus), as most of the forms' labels do.
QLabel* FocusLabel(QWidget* parent, const char* name, const QString& text);
QLabel* WordBreakFocusLabel(QWidget* parent, const char* name, const QString& text);
// A radio button with StrongFocus, checked or not.
QRadioButton* Radio(QWidget* parent, const char* name, const QString& text, bool checked);
// A Qt 2 button group: a frame without a border whose own layout (in
// *layout) holds the layout of its buttons at the top. Radio buttons with
// the group as their parent exclude each other.
QFrame* ButtonGroup(QWidget* parent, const char* name, QVBoxLayout** layout);
// Puts a button group's button layout into the group, at the top (a
// stretch below it takes any height the group has to spare).
void FillGroup(QVBoxLayout* groupLayout, QLayout* buttons);
// A progress bar with StrongFocus.
QProgressBar* Bar(QWidget* parent, const char* name);
// A page's two box layouts: the page's own (margin and spacing 0, in
// *pageLayout) and the one inside it that holds the lines (spacing given,
// margin 0), which is answered.
QVBoxLayout* PageRows(QWidget* page, QVBoxLayout** pageLayout, int spacing = 6);

// The title bands' palette: white background, the standard Windows colours
// otherwise.
QPalette TitleBandPalette();

// A title band: a white sunken frame whose own layout (margin 11, the given
// spacing) holds the logo (an XPM picture, scaled), then the title between
// two stretches. The logo label, the title label and the frame's layout are
// handed back through the last three arguments.
QFrame* TitleBand(QWidget* parent, const char* frameName, const char* logoName, const char* titleName,
                  const QString& title, int spacing, const char* const* logoXpm, QLabel** logo, QLabel** titleLabel,
                  QHBoxLayout** layout);

}  // namespace gui
