#include "ZRCheckBox.h"

#include "ZRControlsSupport.h"

using namespace zrcontrols;

ZRCheckBox::ZRCheckBox(qint64 style, QWidget* parent)
    : QAbstractButton(parent), m_style(style), m_iconView(new QLabel(this)), m_titleLabel(new QLabel(this))
{
    m_iconView->setAttribute(Qt::WA_TransparentForMouseEvents);
    m_iconView->setAlignment(Qt::AlignVCenter | Qt::AlignLeft);
    m_titleLabel->setAttribute(Qt::WA_TransparentForMouseEvents);
    m_titleLabel->setTextFormat(Qt::PlainText);
    m_titleLabel->setFont(thinFontWithSize(14));
    setTitleColor(blackTextColorZR());
    // Checkable, so that assistive tools read a check box and its state.
    setCheckable(true);
    setChecked(false);
}

void ZRCheckBox::nextCheckState()
{
    // A click never flips the box: its owner's action handler does.
}

QString ZRCheckBox::iconName() const
{
    const QString stem = m_style == 0 ? QStringLiteral("icon_checkBox") : QStringLiteral("icon_radio");
    return stem + (m_checked ? QStringLiteral("_sel") : QStringLiteral("_nor"));
}

void ZRCheckBox::setChecked(bool on)
{
    m_checked = on;
    // The button's own state is what screen readers hear (and are told of
    // when it changes).
    QAbstractButton::setChecked(on);
    m_iconView->setPixmap(image(iconName()));
    resizeEvent(nullptr);
}

void ZRCheckBox::setTitle(const QString& title)
{
    m_titleLabel->setText(title);
    setAccessibleName(title);
    resizeEvent(nullptr);
}

void ZRCheckBox::setTitleColor(const QColor& colour)
{
    QPalette palette = m_titleLabel->palette();
    palette.setColor(QPalette::WindowText, colour);
    m_titleLabel->setPalette(palette);
}

void ZRCheckBox::enumerateCheckBoxesUsingBlock(const std::function<void(ZRCheckBox*, bool&)>& fn) const
{
    if (!parent() || !fn)
        return;
    for (QObject* sibling : parent()->children())
    {
        auto* box = qobject_cast<ZRCheckBox*>(sibling);
        if (!box || box == this)
            continue;
        bool stop = false;
        fn(box, stop);
        if (stop)
            return;
    }
}

QSize ZRCheckBox::sizeHint() const
{
    const QSize icon = m_iconView->pixmap().size();
    const QSize title = m_titleLabel->sizeHint();
    return {icon.width() + 2 + title.width(), qMax(icon.height(), title.height())};
}

void ZRCheckBox::resizeEvent(QResizeEvent*)
{
    // The icon along the left edge, full height; the title 2 points to its
    // right, its centre 3 points above the icon's centre.
    const int iconWidth = m_iconView->pixmap().width();
    m_iconView->setGeometry(0, 0, iconWidth, height());
    const int titleHeight = m_titleLabel->sizeHint().height();
    const int centre = height() / 2 - 3;
    m_titleLabel->setGeometry(iconWidth + 2, centre - titleHeight / 2, qMax(0, width() - iconWidth - 2), titleHeight);
}

void ZRCheckBox::paintEvent(QPaintEvent*)
{
}
