// Qt 2 multi-line edit behaviour on a plain-text edit.
#include "install/crossinstall/wizard/textpane.h"

#include <QTextBlock>
#include <QTextCursor>
#include <algorithm>

TextPane::TextPane(QWidget* parent, const char* name) : QPlainTextEdit(parent) {
    if (name) setObjectName(QString::fromLatin1(name));
}

void TextPane::insert(const QString& text) {
    QTextCursor cursor = textCursor();
    // The cursor is copied, edited and set back so the widget's cursor ends after the inserted
    // text.
    cursor.insertText(text);
    setTextCursor(cursor);
}

void TextPane::setCursorPosition(int line, int column) {
    // Line is clamped to the last block. Column is clamped to length() - 1, since length counts
    // the block separator: "abc" has length 4, so column 10 becomes 3, the line's end.
    QTextBlock block = document()->findBlockByNumber(std::clamp(line, 0, document()->blockCount() - 1));
    QTextCursor cursor(block);
    cursor.movePosition(QTextCursor::Right, QTextCursor::MoveAnchor, std::clamp(column, 0, block.length() - 1));
    setTextCursor(cursor);
    ensureCursorVisible();
}

void TextPane::getCursorPosition(int* line, int* column) const {
    QTextCursor cursor = textCursor();
    // A null pointer is skipped, so a caller may ask for one value only.
    if (line) *line = cursor.blockNumber();
    if (column) *column = cursor.positionInBlock();
}

void TextPane::setWordWrap(int mode) { setLineWrapMode(mode == 0 ? NoWrap : WidgetWidth); }

int TextPane::numLines() const { return document()->blockCount(); }

QString TextPane::textLine(int line) const {
    if (line < 0 || line >= document()->blockCount()) return QString();
    return document()->findBlockByNumber(line).text();
}
