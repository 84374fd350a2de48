#include "ZRTalkFinishBGView.h"

#include "AppTheme.h"

#include "AssetCatalog.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>

namespace
{
QLabel* overlayLabel(QWidget* parent)
{
    auto* label = new QLabel(parent);
    label->setTextFormat(Qt::PlainText);
    label->setAlignment(Qt::AlignCenter);
    QFont font = label->font();
    font.setPixelSize(30);
    label->setFont(font);
    AppTheme::setStyles(label, {QStringLiteral("onDarkText"), QStringLiteral("clear")});
    return label;
}
} // namespace

ZRTalkFinishBGView::ZRTalkFinishBGView()
{
    setObjectName(QStringLiteral("ZRTalkFinishBGView"));
    setFocusPolicy(Qt::StrongFocus);
    m_textLabel = overlayLabel(this);
    m_subTextLabel = overlayLabel(this);
    // A reason longer than the window goes on more lines, never cut off.
    m_subTextLabel->setWordWrap(true);
    m_timer.setSingleShot(true);
    m_timer.setInterval(kShowMilliseconds);
    QObject::connect(&m_timer, &QTimer::timeout, this, [this] { clear(); });
}

ZRTalkFinishBGView* ZRTalkFinishBGView::showText(const QString& text, const QString& subText,
                                                 std::function<void()> afterDisappear)
{
    auto* view = new ZRTalkFinishBGView;
    if (!text.isEmpty())
        view->m_textLabel->setText(text);
    if (!subText.isEmpty())
        view->m_subTextLabel->setText(subText);
    view->m_afterDisappear = std::move(afterDisappear);
    view->m_timer.start();
    return view;
}

void ZRTalkFinishBGView::clear()
{
    if (m_cleared)
        return;
    m_cleared = true;
    m_timer.stop();
    // Taken out first: the callback may put up new views.
    auto callback = std::move(m_afterDisappear);
    m_afterDisappear = nullptr;
    hide();
    setParent(nullptr);
    deleteLater();
    if (callback)
        callback();
}

void ZRTalkFinishBGView::paintEvent(QPaintEvent*)
{
    // The notice stays its full time from when it is first drawn, also when
    // the main thread was held up between showing and drawing it.
    if (!m_drawn && !m_cleared)
    {
        m_drawn = true;
        m_timer.start();
    }
    // A dark ground under the white name and number.
    QPainter painter(this);
    QLinearGradient ground(0, 0, 0, height());
    ground.setColorAt(0, QColor(0x22, 0x33, 0x47));
    ground.setColorAt(1, QColor(0x12, 0x1b, 0x26));
    painter.fillRect(rect(), ground);
}

void ZRTalkFinishBGView::resizeEvent(QResizeEvent*)
{
    const int w = qMin(1078, width());
    m_textLabel->setGeometry((width() - w) / 2, height() / 2 - 15 - 19, w, 38);
    const int natural = m_subTextLabel->fontMetrics().horizontalAdvance(m_subTextLabel->text()) + 2;
    const int subWidth = qMax(1, qMin(natural, width() - 2 * kSideMargin));
    m_subTextLabel->setGeometry((width() - subWidth) / 2, m_textLabel->geometry().bottom() + 1 + 15, subWidth,
                                m_subTextLabel->heightForWidth(subWidth));
}

void ZRTalkFinishBGView::showEvent(QShowEvent*)
{
    setFocus(Qt::OtherFocusReason);
}

void ZRTalkFinishBGView::mousePressEvent(QMouseEvent* event)
{
    event->accept();
    if (event->button() == Qt::LeftButton || event->button() == Qt::RightButton)
        clear();
}

void ZRTalkFinishBGView::mouseReleaseEvent(QMouseEvent* event)
{
    event->accept();
}

void ZRTalkFinishBGView::keyPressEvent(QKeyEvent* event)
{
    event->accept();
}

void ZRTalkFinishBGView::keyReleaseEvent(QKeyEvent* event)
{
    event->accept();
}
