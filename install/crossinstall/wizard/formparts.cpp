// The forms' shared pieces.
#include "install/crossinstall/wizard/formparts.h"

#include <algorithm>

#include <QFrame>
#include <QPixmap>
#include <QProgressBar>
#include <QRadioButton>
#include <QStyleOptionButton>
#include <QStylePainter>

namespace gui {

namespace {

// A radio button whose text wraps at word boundaries when its row is too
// narrow for one line: it asks for its height at a given width, and paints
// the indicator and then the text wrapped beside it.
class WrappingRadioButton : public QRadioButton {
public:
    WrappingRadioButton(const QString& text, QWidget* parent) : QRadioButton(text, parent) {
        // A plain radio button never gets narrower than its one line, nor
        // taller.
        QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Minimum, QSizePolicy::RadioButton);
        // A Preferred width lets a layout squeeze the button down to minimumSizeHint, and a
        // Minimum height lets it grow to what heightForWidth asks. Layouts ask that only with both
        // this flag and the override below.
        policy.setHeightForWidth(true);
        setSizePolicy(policy);
    }

    bool hasHeightForWidth() const override { return true; }

    int heightForWidth(int width) const override {
        // The text wraps at the width left after the indicator, clamped to at least 1. For
        // example, a width of 200 with a 20-pixel indicator wraps at 180; the 100000 height keeps
        // the measured rect from being cut by height.
        QRect text =
            fontMetrics().boundingRect(QRect(0, 0, std::max(1, width - Indicator()), 100000), Flags(), this->text());
        // Never shorter than a plain one-line radio button. The +2 leaves room for the focus
        // frame, which paintEvent draws one pixel outside the text.
        return std::max(QRadioButton::sizeHint().height(), text.height() + 2);
    }

    QSize minimumSizeHint() const override {
        // The longest word on one line.
        int widest = 0;
        // Words split on single spaces, with empty parts skipped; a text without spaces counts
        // whole, and an empty text leaves the hint at the indicator plus 2.
        for (const QString& word : text().split(QLatin1Char(' '), Qt::SkipEmptyParts))
            widest = std::max(widest, fontMetrics().horizontalAdvance(word));
        return QSize(Indicator() + widest + 2, QRadioButton::minimumSizeHint().height());
    }

    QSize sizeHint() const override {
        QSize one = QRadioButton::sizeHint();
        // Keeps the plain one-line width and takes the height heightForWidth gives for it, so an
        // unsqueezed button reports its one-line size or a little more.
        return QSize(one.width(), heightForWidth(one.width()));
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QStylePainter painter(this);
        QStyleOptionButton option;
        initStyleOption(&option);
        const QString label = option.text;
        // With its text cleared, the style draws only the indicator. The wrapped label is drawn
        // below in the same Flags that heightForWidth measured with, so the painted lines match
        // the reported height.
        option.text.clear();
        // Dropping the focus state keeps the style from framing a one-line label position; the
        // frame is drawn below around the wrapped text instead.
        option.state &= ~QStyle::State_HasFocus;
        painter.drawControl(QStyle::CE_RadioButton, option);
        // The text starts after the indicator and its gap, the same offset heightForWidth
        // subtracted.
        QRect area = rect().adjusted(Indicator(), 0, 0, 0);
        painter.drawItemText(area, Flags(), palette(), isEnabled(), label, QPalette::WindowText);
        if (hasFocus()) {
            QStyleOptionFocusRect focus;
            focus.initFrom(this);
            // The focus frame is the wrapped text's bounds grown by one pixel on each side,
            // clipped to the widget so it never paints outside.
            focus.rect = fontMetrics().boundingRect(area, Flags(), label).adjusted(-1, -1, 1, 1) & rect();
            painter.drawPrimitive(QStyle::PE_FrameFocusRect, focus);
        }
    }

    // Any click inside the button toggles it, not only one on the style's one-line label area.
    bool hitButton(const QPoint& pos) const override { return rect().contains(pos); }

private:
    // Shared by measuring and painting; TextShowMnemonic underlines the character after '&'
    // instead of printing the '&'.
    static int Flags() { return Qt::AlignLeft | Qt::AlignVCenter | Qt::TextWordWrap | Qt::TextShowMnemonic; }

    // The indicator's width with the gap before the text.
    int Indicator() const {
        return style()->pixelMetric(QStyle::PM_ExclusiveIndicatorWidth, nullptr, this) +
               style()->pixelMetric(QStyle::PM_RadioButtonLabelSpacing, nullptr, this);
    }
};

}  // namespace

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
    QRadioButton* button = Named(new WrappingRadioButton(text, parent), name);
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
    // At the top through a stretch below rather than an alignment: an
    // aligned layout never grows past its one-line height, so a choice
    // whose text wraps would be cut.
    groupLayout->addLayout(buttons);
    groupLayout->addStretch();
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
    // Roles missing from the table keep a default QPalette's colours. Each listed role is set for
    // all three colour groups, so the band does not change when its window loses focus.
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
    // Without auto-fill, the palette's white Window colour would not be painted behind the frame's
    // children.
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
    // The logo stays at the left, and the title sits centred in the space after it between the two
    // equal stretches.
    Fill(*layout, {*logo, HStretch(), *titleLabel, HStretch()});
    return frame;
}

}  // namespace gui
