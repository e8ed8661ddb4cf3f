// A multi-line text pane with the Qt 2 multi-line edit's behaviour that the
// wizards rely on: insert() puts text at the cursor and leaves the cursor
// after it, so pieces inserted one after another form one text; this works
// on a read-only pane too (read-only only stops the user's typing).
#pragma once

#include <QPlainTextEdit>

class TextPane : public QPlainTextEdit {
public:
    explicit TextPane(QWidget* parent = nullptr, const char* name = nullptr);

    // Inserts text at the cursor ("\n" starts a new line); the cursor ends
    // after it.
    void insert(const QString& text);
    // Moves the cursor to line and column (from 0; clamped to the text) and
    // scrolls it into view.
    void setCursorPosition(int line, int column);
    // Line and column of the cursor.
    void getCursorPosition(int* line, int* column) const;
    // Qt 2 wrap modes: 0 no wrap, 1 (and any other) at the widget's width.
    void setWordWrap(int mode);
    // Number of lines (at least 1) and the text of one (empty outside).
    int numLines() const;
    QString textLine(int line) const;
    QString text() const { return toPlainText(); }
};
