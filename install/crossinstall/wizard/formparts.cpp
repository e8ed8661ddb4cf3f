// The forms' shared pieces.
#include "install/crossinstall/wizard/formparts.h"

#include <QFrame>
#include <QPixmap>
#include <QProgressBar>
#include <QRadioButton>

namespace gui {

QHBoxLayout* Row(int spacing) { return Boxed(new QHBoxLayout(), spacing, 0); }

QLabel* FocusLabel(QWidget* parent, const char* name, const QString& text) {
    QLabel* label = Named(new QLabel(text, parent), name);
    label->setFocusPolicy(Qt::StrongFocus);
    return label;
}

QLabel* WordBreakFocusLabel(QWidget* parent, const char* name, const QString& text) {
    QLabel* label = WordBreakLabel(parent, name, text);
    label->setFocusPolicy(Qt::StrongFocus);
    return label;
}

QRadioButton* Radio(QWidget* parent, const char* name, const QString& text, bool checked) {
    QRadioButton* button = Named(new QRadioButton(text, parent), name);
    button->setChecked(checked);
    button->setFocusPolicy(Qt::StrongFocus);
    return button;
}

QFrame* ButtonGroup(QWidget* parent, const char* name, QVBoxLayout** layout) {
    QFrame* group = Named(new QFrame(parent), name);
    group->setFrameShape(QFrame::NoFrame);
    group->setFrameShadow(QFrame::Plain);
    *layout = Boxed(new QVBoxLayout(group), 0, 0);
    return group;
}

void FillGroup(QVBoxLayout* groupLayout, QLayout* buttons) {
    groupLayout->addLayout(buttons);
    groupLayout->setAlignment(buttons, Qt::AlignTop);
}

QProgressBar* Bar(QWidget* parent, const char* name) {
    QProgressBar* bar = Named(new QProgressBar(parent), name);
    bar->setFocusPolicy(Qt::StrongFocus);
    return bar;
}

QVBoxLayout* PageRows(QWidget* page, QVBoxLayout** pageLayout, int spacing) {
    *pageLayout = Boxed(new QVBoxLayout(page), 0, 0);
    QVBoxLayout* rows = Boxed(new QVBoxLayout(), spacing, 0);
    (*pageLayout)->addLayout(rows);
    return rows;
}

QPalette TitleBandPalette() {
    const QColor black(0, 0, 0);
    const QColor white(255, 255, 255);
    const QColor grey(128, 128, 128);
    const struct {
        QPalette::ColorRole role;
        QColor active;
        QColor inactive;
        QColor disabled;
    } roles[] = {
        {QPalette::WindowText, black, black, grey},
        {QPalette::Button, QColor(212, 208, 200), QColor(212, 208, 200), QColor(212, 208, 200)},
        {QPalette::Light, white, white, white},
        {QPalette::Midlight, QColor(233, 231, 227), QColor(243, 239, 230), QColor(243, 239, 230)},
        {QPalette::Dark, QColor(106, 104, 100), QColor(106, 104, 100), QColor(106, 104, 100)},
        {QPalette::Mid, QColor(141, 138, 133), QColor(141, 138, 133), QColor(141, 138, 133)},
        {QPalette::Text, black, black, black},
        {QPalette::BrightText, white, white, white},
        {QPalette::ButtonText, black, black, grey},
        {QPalette::Base, white, white, white},
        {QPalette::Window, white, white, white},
        {QPalette::Shadow, black, black, black},
        {QPalette::Highlight, QColor(10, 36, 106), QColor(10, 36, 106), QColor(10, 36, 106)},
        {QPalette::HighlightedText, white, white, white},
    };
    QPalette palette;
    for (const auto& r : roles) {
        palette.setColor(QPalette::Active, r.role, r.active);
        palette.setColor(QPalette::Inactive, r.role, r.inactive);
        palette.setColor(QPalette::Disabled, r.role, r.disabled);
    }
    return palette;
}

QFrame* TitleBand(QWidget* parent, const char* frameName, const char* logoName, const char* titleName,
                  const QString& title, int spacing, const char* const* logoXpm, QLabel** logo, QLabel** titleLabel,
                  QHBoxLayout** layout) {
    QFrame* frame = Named(new QFrame(parent), frameName);
    frame->setFrameShape(QFrame::Box);
    frame->setFrameShadow(QFrame::Sunken);
    frame->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    frame->setPalette(TitleBandPalette());
    frame->setAutoFillBackground(true);
    *layout = Boxed(new QHBoxLayout(frame), spacing, 11);

    *logo = Named(new QLabel(frame), logoName);
    (*logo)->setFrameShape(QFrame::NoFrame);
    (*logo)->setFrameShadow(QFrame::Plain);
    (*logo)->setPixmap(QPixmap(logoXpm));
    (*logo)->setScaledContents(true);
    *titleLabel = FocusLabel(frame, titleName, title);
    (*titleLabel)->setPalette(TitleBandPalette());
    Fill(*layout, {*logo, HStretch(), *titleLabel, HStretch()});
    return frame;
}

}  // namespace gui
