#include "ZRDialkeyPad.h"

#include <QGridLayout>
#include <QPainter>

#include "ColorCatalog.h"

const char* const numberTable = "1,2,3,4,5,6,7,8,9,.,0,#";
const char* const keyTable = ",ABC,DEF,GHI,JKL,MNO,PQRS,TUV,WXYZ,,,";

const QStringList& dialKeyTexts()
{
    static const QStringList texts = QString::fromLatin1(numberTable).split(QLatin1Char(','));
    return texts;
}

const QStringList& dialKeyLetters()
{
    static const QStringList letters = QString::fromLatin1(keyTable).split(QLatin1Char(','));
    return letters;
}

ZRDialKey::ZRDialKey(int tag, const QString& text, QWidget* parent) : QAbstractButton(parent), m_tag(tag)
{
    setText(text);
    setAccessibleName(text);
    // In the Tab chain: Return or Space presses the key.
    setFocusPolicy(Qt::TabFocus);
    setCursor(Qt::PointingHandCursor);
}

void ZRDialKey::setHighlighted(bool on)
{
    if (m_highlighted == on)
        return;
    m_highlighted = on;
    update();
}

void ZRDialKey::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const bool lit = m_highlighted || isDown();
    if (lit)
    {
        painter.setPen(Qt::NoPen);
        painter.setBrush(ColorCatalog::dialPadKeyClickBgColor());
        painter.drawRoundedRect(QRectF(rect()).adjusted(2, 2, -2, -2), 6, 6);
    }
    QFont font = painter.font();
    font.setPixelSize(26);
    font.setWeight(QFont::Light);
    painter.setFont(font);
    painter.setPen(ColorCatalog::blackTextColorZR());
    // The key shows what it types; keys "2" to "9" carry their letter group
    // under the digit, which then moves up.
    const QString letters = m_tag >= 0 && m_tag < dialKeyLetters().size() ? dialKeyLetters()[m_tag] : QString();
    if (letters.isEmpty())
    {
        painter.drawText(rect(), Qt::AlignCenter, text());
        return;
    }
    const QFontMetrics digit(font);
    QFont small = font;
    small.setPixelSize(10);
    small.setWeight(QFont::Normal);
    const QFontMetrics letter(small);
    const int total = digit.height() + letter.height() - 4;
    const int top = (height() - total) / 2;
    painter.drawText(QRect(0, top, width(), digit.height()), Qt::AlignHCenter | Qt::AlignTop, text());
    painter.setFont(small);
    painter.setPen(ColorCatalog::secondaryTextColor());
    painter.drawText(QRect(0, top + digit.height() - 4, width(), letter.height()), Qt::AlignHCenter | Qt::AlignTop,
                     letters);
}

ZRDialkeyPad::ZRDialkeyPad(QWidget* parent) : QWidget(parent)
{
    auto* grid = new QGridLayout(this);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setSpacing(4);
    const QStringList& texts = dialKeyTexts();
    for (int tag = 0; tag < texts.size(); ++tag)
    {
        auto* key = new ZRDialKey(tag, texts[tag], this);
        m_keys.append(key);
        grid->addWidget(key, tag / 3, tag % 3);
        connect(key, &QAbstractButton::clicked, this, [this, key] {
            if (m_delegate)
                m_delegate->dailKeyPad(this, key);
        });
    }
}
