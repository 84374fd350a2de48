#include "ZRAudioTalkBGView.h"

#include "AppTheme.h"

#include "AssetCatalog.h"

#include <QFontMetrics>

ZRAudioTalkBGView::ZRAudioTalkBGView(QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("ZRAudioTalkBGView"));
    m_bgView = new QLabel(this);
    m_bgView->setScaledContents(true);
    m_bgView->setPixmap(AssetCatalog::imageNamed(QStringLiteral("audio_talking_bg")));
    m_iconView = new QLabel(this);
    m_iconView->setAlignment(Qt::AlignCenter);
    m_iconView->setPixmap(AssetCatalog::imageNamed(QStringLiteral("audio_talking_bgman"))
                              .scaled(87, 58, Qt::KeepAspectRatio, Qt::SmoothTransformation));
    m_textView = new QWidget(this);
    m_textView->setObjectName(QStringLiteral("audioTalkNameBox"));
    m_textView->setAttribute(Qt::WA_StyledBackground, true);
    m_textView->setStyleSheet(QStringLiteral("#audioTalkNameBox { background: rgba(0, 0, 0, 128); border-radius: 4px; }"));
    m_ipAddressView = new QLabel(m_textView);
    // The far end's name: never rich text.
    m_ipAddressView->setTextFormat(Qt::PlainText);
    m_ipAddressView->setAlignment(Qt::AlignCenter);
    AppTheme::setStyles(m_ipAddressView, {QStringLiteral("onDarkText"), QStringLiteral("clear")});
    QFont font = m_ipAddressView->font();
    font.setPixelSize(25);
    m_ipAddressView->setFont(font);
    m_textView->hide();
}

QSize ZRAudioTalkBGView::inputTextSize(const QString& text, const QFont& font)
{
    if (text.isEmpty())
        return QSize(0, 0);
    const QFontMetrics metrics(font);
    return QSize(metrics.horizontalAdvance(text), metrics.height());
}

int ZRAudioTalkBGView::boxWidthForTextWidth(int textWidth)
{
    return textWidth >= kMaxBoxWidth ? kMaxBoxWidth : textWidth + 20;
}

void ZRAudioTalkBGView::setNameAndAddress(const QString& name)
{
    if (name.isEmpty())
        return;
    m_name = name;
    m_textView->show();
    m_textView->raise();
    placeName();
}

void ZRAudioTalkBGView::placeName()
{
    if (m_name.isEmpty())
        return;
    const int width = boxWidthForTextWidth(inputTextSize(m_name, m_ipAddressView->font()).width());
    m_textView->setGeometry(kBoxLeft, kBoxTop, width, kBoxHeight);
    m_ipAddressView->setGeometry(0, 0, width, kBoxHeight);
    // Cut at the tail, on whole characters, when the name is wider than the box.
    m_ipAddressView->setText(m_ipAddressView->fontMetrics().elidedText(m_name, Qt::ElideRight, width));
    m_ipAddressView->setToolTip(m_name);
}

void ZRAudioTalkBGView::resizeEvent(QResizeEvent*)
{
    m_bgView->setGeometry(rect());
    m_iconView->setGeometry((width() - 87) / 2, int((height() - 57.5) / 2), 87, 58);
    placeName();
}
