// Pieces the wizards' forms are built from, as the Qt 2 form designer made
// them.
#pragma once

#include <QLabel>
#include <QSizePolicy>
#include <QSpacerItem>

namespace gui {

// A 20 x 20 spacer with the given size types.
inline QSpacerItem* Spacer(QSizePolicy::Policy horizontal, QSizePolicy::Policy vertical) {
    return new QSpacerItem(20, 20, horizontal, vertical);
}

// A label with the "word-break left" alignment (left, vertically centred,
// words wrapped).
inline QLabel* WordBreakLabel(QWidget* parent, const char* name, const QString& text) {
    QLabel* label = new QLabel(text, parent);
    label->setObjectName(QString::fromLatin1(name));
    label->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    label->setWordWrap(true);
    return label;
}

}  // namespace gui
