// The form of a dialog with a text above, a read-only multi-line text, a
// text below and OK and Cancel buttons: the wizards' read-me viewer,
// dependency dialog and complete-uninstall warning. The users replace the
// caption and texts, hide what they do not need and fill the text pane.
#pragma once

#include <cstdint>

#include <QDialog>

class QHBoxLayout;
class QLabel;
class QPushButton;
class QVBoxLayout;
class TextPane;

class MultiPurposeDisplay : public QDialog {
    Q_OBJECT

public:
    // flags are Qt 2 widget flags (windowflags.h); without a name the
    // dialog is named "MultiPurposeDisplay". pbOk accepts the dialog;
    // pbCancel is connected to nothing.
    MultiPurposeDisplay(QWidget* parent = nullptr, const char* name = nullptr, bool modal = false, uint32_t flags = 0);
    ~MultiPurposeDisplay() override;

    // Runs the dialog modally through the dialog host: 1 accepted, 0
    // rejected (Escape rejects). Each showing comes up as the first did:
    // pbOk the default, and the keyboard where the dialog first puts it.
    int exec() override;

    QLabel* lblPreBox;
    TextPane* mleMultiPurpose;
    QLabel* lblPostBox;
    QPushButton* pbOk;
    QPushButton* pbCancel;

protected:
    QVBoxLayout* MultiPurposeDisplayLayout;
    QVBoxLayout* Layout1;
    QHBoxLayout* Layout2;
    QHBoxLayout* Layout3;
    QHBoxLayout* Layout4;
};
