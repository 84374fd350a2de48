#include "AssetArt.h"

#include "AssetCatalog.h"

#include <QFont>
#include <QIcon>
#include <QPainter>
#include <QPainterPath>
#include <QRegularExpression>
#include <QStandardPaths>

#include <cmath>
#include <functional>
#include <optional>
#include <vector>

// Every picture is drawn here from its name: the name says which control it
// belongs to (its base) and in which state ("nor", "sel", "stay", "picked",
// "gray", "light", "focus"). A family of names shares one size, one backdrop
// and one glyph; the state picks the colours. Glyphs with a stock meaning come
// from the freedesktop icon theme, tinted; the others are drawn with paths.
namespace assetArt
{
namespace
{
const QColor kGlyphGrey(0x4d, 0x4d, 0x4d);
const QColor kAccent(0x4d, 0xb8, 0xad);
const QColor kAccentDark(0x27, 0xa2, 0x86);
const QColor kGreen(0x42, 0xb4, 0x9a);
const QColor kRed(0xfa, 0x4d, 0x4d);
const QColor kRedHover(0xf4, 0x14, 0x14);
const QColor kRedPressed(0xc8, 0x10, 0x10);
const QColor kDisabled(0xc9, 0xc9, 0xc9);
const QColor kShareGreen(0x45, 0xc0, 0x5f);

enum class Backdrop
{
    None,      // glyph only
    Circle,    // filled circle behind the glyph
    Rounded,   // rounded square behind the glyph
};

using Draw = std::function<void(QPainter&, const QRectF&, const QColor&, const NameParts&)>;

struct Look
{
    QSize size;
    Backdrop backdrop = Backdrop::None;
    QColor fill;          // backdrop colour (invalid: none)
    QColor glyph;         // glyph colour
    QString theme;        // theme glyph, or "" when draw is used
    Draw draw;            // our own glyph
    qreal glyphScale = 0.6;
};

void ensureIconTheme()
{
    static const bool once = [] {
        // Platforms without a desktop theme (offscreen, bare X servers) search
        // only Qt's resources: add the XDG data folders' icon folders.
        QStringList paths = QIcon::themeSearchPaths();
        for (const QString& dir : QStandardPaths::standardLocations(QStandardPaths::GenericDataLocation))
        {
            const QString icons = dir + QStringLiteral("/icons");
            if (!paths.contains(icons))
                paths << icons;
        }
        QIcon::setThemeSearchPaths(paths);
        QIcon::setFallbackThemeName(QStringLiteral("Adwaita"));
        if (QIcon::themeName().isEmpty() || QIcon::themeName() == QLatin1String("hicolor"))
            QIcon::setThemeName(QStringLiteral("Adwaita"));
        return true;
    }();
    (void)once;
}

// ---- glyphs drawn here -------------------------------------------------------

void drawPerson(QPainter& p, const QRectF& r, const QColor& c, const NameParts&)
{
    p.setPen(Qt::NoPen);
    p.setBrush(c);
    const qreal w = r.width();
    p.drawEllipse(QRectF(r.x() + w * 0.32, r.y() + r.height() * 0.08, w * 0.36, r.height() * 0.38));
    QPainterPath body;
    body.moveTo(r.x() + w * 0.12, r.bottom());
    body.cubicTo(r.x() + w * 0.12, r.y() + r.height() * 0.5, r.right() - w * 0.12, r.y() + r.height() * 0.5,
                 r.right() - w * 0.12, r.bottom());
    body.closeSubpath();
    p.drawPath(body);
}

void drawCloud(QPainter& p, const QRectF& r, const QColor& c, const NameParts&)
{
    p.setPen(Qt::NoPen);
    p.setBrush(c);
    const qreal w = r.width(), h = r.height();
    QPainterPath cloud;
    cloud.addEllipse(QRectF(r.x() + w * 0.05, r.y() + h * 0.45, w * 0.4, h * 0.4));
    cloud.addEllipse(QRectF(r.x() + w * 0.25, r.y() + h * 0.2, w * 0.45, h * 0.55));
    cloud.addEllipse(QRectF(r.x() + w * 0.55, r.y() + h * 0.4, w * 0.4, h * 0.45));
    cloud.addRect(QRectF(r.x() + w * 0.25, r.y() + h * 0.6, w * 0.5, h * 0.25));
    p.drawPath(cloud.simplified());
}

void drawCheckBox(QPainter& p, const QRectF& r, const QColor& c, const NameParts& n)
{
    const bool checked = n.state == QLatin1String("sel");
    const QRectF box = r.adjusted(1, 1, -1, -1);
    // The light variants sit on dark backgrounds: a white box, a green tick.
    const QColor box_ = n.light ? QColor(Qt::white) : kGreen;
    p.setPen(QPen(checked ? box_ : (n.light ? QColor(Qt::white) : QColor(0xae, 0xae, 0xae)), 1.2));
    p.setBrush(checked ? box_ : QColor(Qt::transparent));
    p.drawRoundedRect(box, 2, 2);
    if (checked)
    {
        QPen pen(n.light ? kGreen : QColor(Qt::white), box.width() * 0.14, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
        p.setPen(pen);
        p.setBrush(Qt::NoBrush);
        QPainterPath tick;
        tick.moveTo(box.x() + box.width() * 0.22, box.y() + box.height() * 0.52);
        tick.lineTo(box.x() + box.width() * 0.43, box.y() + box.height() * 0.72);
        tick.lineTo(box.x() + box.width() * 0.78, box.y() + box.height() * 0.3);
        p.drawPath(tick);
    }
    (void)c;
}

void drawRadio(QPainter& p, const QRectF& r, const QColor&, const NameParts& n)
{
    const bool on = n.state == QLatin1String("sel");
    const QRectF ring = r.adjusted(1, 1, -1, -1);
    p.setPen(QPen(on ? kGreen : QColor(0xae, 0xae, 0xae), 1.2));
    p.setBrush(Qt::white);
    p.drawEllipse(ring);
    if (on)
    {
        p.setPen(Qt::NoPen);
        p.setBrush(kGreen);
        p.drawEllipse(ring.adjusted(ring.width() * 0.28, ring.height() * 0.28, -ring.width() * 0.28,
                                    -ring.height() * 0.28));
    }
}

void drawTick(QPainter& p, const QRectF& r, const QColor& c, const NameParts&)
{
    p.setPen(QPen(c, r.width() * 0.14, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.setBrush(Qt::NoBrush);
    QPainterPath tick;
    tick.moveTo(r.x() + r.width() * 0.15, r.y() + r.height() * 0.55);
    tick.lineTo(r.x() + r.width() * 0.4, r.y() + r.height() * 0.8);
    tick.lineTo(r.x() + r.width() * 0.88, r.y() + r.height() * 0.22);
    p.drawPath(tick);
}

// An arrow from one corner to the other, with its head at the end.
void drawArrow(QPainter& p, QPointF from, QPointF to, const QColor& c, qreal width)
{
    p.setPen(QPen(c, width, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.setBrush(Qt::NoBrush);
    p.drawLine(from, to);
    const QPointF d = (to - from) / std::hypot(to.x() - from.x(), to.y() - from.y());
    const QPointF n(-d.y(), d.x());
    const qreal head = width * 3;
    p.drawLine(to, to - d * head + n * head * 0.8);
    p.drawLine(to, to - d * head - n * head * 0.8);
}

Draw callArrow(int kind) // 0 incoming, 1 outgoing, 2 missed, 3 forward
{
    return [kind](QPainter& p, const QRectF& r, const QColor& c, const NameParts& n) {
        const QColor colour = kind == 2 ? kRed : c;
        const qreal w = std::max<qreal>(1.2, r.width() * 0.1);
        const QRectF a = r.adjusted(r.width() * 0.15, r.height() * 0.15, -r.width() * 0.15, -r.height() * 0.15);
        switch (kind)
        {
        case 0: drawArrow(p, a.topRight(), a.bottomLeft(), colour, w); break;
        case 1: drawArrow(p, a.bottomLeft(), a.topRight(), colour, w); break;
        case 2:
            p.setPen(QPen(colour, w, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
            p.drawPolyline(QPolygonF({a.topLeft(), QPointF(a.center().x(), a.bottom() - a.height() * 0.2),
                                      QPointF(a.right(), a.top() + a.height() * 0.2)}));
            break;
        default: drawArrow(p, QPointF(a.left(), a.center().y()), QPointF(a.right(), a.center().y()), colour, w);
        }
        if (n.base.contains(QLatin1String("cloud")))
        {
            NameParts plain;
            drawCloud(p, QRectF(r.right() - r.width() * 0.45, r.bottom() - r.height() * 0.4, r.width() * 0.45,
                                r.height() * 0.4),
                      colour, plain);
        }
    };
}

void drawKeypad(QPainter& p, const QRectF& r, const QColor& c, const NameParts&)
{
    p.setPen(Qt::NoPen);
    p.setBrush(c);
    const qreal d = r.width() / 5;
    for (int row = 0; row < 4; ++row)
        for (int col = 0; col < 3; ++col)
            if (row < 3 || col == 1)
                p.drawEllipse(QRectF(r.x() + d * 0.5 + col * d * 1.6, r.y() + row * r.height() / 4 + d * 0.1, d, d));
}

void drawClose(QPainter& p, const QRectF& r, const QColor& c, const NameParts&)
{
    const QRectF a = r.adjusted(r.width() * 0.25, r.height() * 0.25, -r.width() * 0.25, -r.height() * 0.25);
    p.setPen(QPen(c, std::max<qreal>(1.2, r.width() * 0.1), Qt::SolidLine, Qt::RoundCap));
    p.drawLine(a.topLeft(), a.bottomRight());
    p.drawLine(a.topRight(), a.bottomLeft());
}

void drawChevron(QPainter& p, const QRectF& r, const QColor& c, const NameParts&)
{
    p.setPen(QPen(c, std::max<qreal>(1.2, r.width() * 0.12), Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.setBrush(Qt::NoBrush);
    p.drawPolyline(QPolygonF({QPointF(r.left() + r.width() * 0.2, r.top() + r.height() * 0.38),
                              QPointF(r.center().x(), r.top() + r.height() * 0.65),
                              QPointF(r.right() - r.width() * 0.2, r.top() + r.height() * 0.38)}));
}

void drawBars(QPainter& p, const QRectF& r, const QColor& c, const NameParts& n)
{
    const int lit = n.index < 0 ? 5 : n.index; // no series number: every bar lit
    const qreal bw = r.width() / 9;
    for (int i = 0; i < 5; ++i)
    {
        const qreal h = r.height() * (i + 1) / 5;
        p.setPen(Qt::NoPen);
        p.setBrush(i < lit ? c : kDisabled);
        p.drawRect(QRectF(r.x() + i * bw * 1.9, r.bottom() - h, bw, h));
    }
}

void drawPinDots(QPainter& p, const QRectF& r, const QColor& c, const NameParts&)
{
    p.setPen(QPen(c, 1.2));
    p.setBrush(Qt::NoBrush);
    p.drawRoundedRect(r.adjusted(0.5, r.height() * 0.25, -0.5, -r.height() * 0.25), 2, 2);
    p.setPen(Qt::NoPen);
    p.setBrush(c);
    const qreal d = r.width() / 8;
    for (int i = 0; i < 3; ++i)
        p.drawEllipse(QPointF(r.x() + r.width() * (0.28 + i * 0.22), r.center().y()), d / 2, d / 2);
}

// The product mark: a rounded square with a camera lens and a speech tail.
void drawMark(QPainter& p, const QRectF& r, const QColor& c)
{
    p.setPen(Qt::NoPen);
    p.setBrush(c);
    p.drawRoundedRect(r, r.width() * 0.22, r.height() * 0.22);
    p.setBrush(Qt::white);
    const QRectF body(r.x() + r.width() * 0.18, r.y() + r.height() * 0.32, r.width() * 0.42, r.height() * 0.36);
    p.drawRoundedRect(body, r.width() * 0.06, r.width() * 0.06);
    QPolygonF lens({QPointF(body.right() + r.width() * 0.04, r.center().y()),
                    QPointF(r.right() - r.width() * 0.16, body.top()),
                    QPointF(r.right() - r.width() * 0.16, body.bottom())});
    p.drawPolygon(lens);
}

void drawLogo(QPainter& p, const QRectF& r, const QColor&, const NameParts& n)
{
    drawMark(p, r, n.base.startsWith(QLatin1String("Login_cloud")) ? QColor(0x3a, 0xae, 0xf0) : kGreen);
}

void drawMainBackground(QPainter& p, const QRectF& r, const QColor&, const NameParts&)
{
    p.fillRect(r, QColor(0xf8, 0xfb, 0xfb));
    p.setPen(QPen(QColor(0xe7, 0xf0, 0xf0), 1));
    p.drawLine(r.topLeft(), r.bottomRight());
}

void drawSearchBar(QPainter& p, const QRectF& r, const QColor&, const NameParts&)
{
    p.setPen(QPen(QColor(0xcd, 0xcd, 0xcd), 1));
    p.setBrush(QColor(0xf2, 0xfa, 0xfa));
    p.drawRoundedRect(r.adjusted(0.5, 0.5, -0.5, -0.5), r.height() / 2, r.height() / 2);
}

void drawTalkingBackground(QPainter& p, const QRectF& r, const QColor&, const NameParts& n)
{
    QLinearGradient g(r.topLeft(), r.bottomLeft());
    g.setColorAt(0, QColor(0x50, 0x70, 0x7b));
    g.setColorAt(1, QColor(0x22, 0x33, 0x38));
    p.fillRect(r, g);
    if (n.base.endsWith(QLatin1String("man")))
    {
        NameParts plain;
        const qreal s = r.height() * 0.4;
        drawPerson(p, QRectF(r.center().x() - s / 2, r.center().y() - s / 2, s, s), QColor(255, 255, 255, 160), plain);
    }
}

Draw textBadge(const QString& text)
{
    return [text](QPainter& p, const QRectF& r, const QColor& c, const NameParts&) {
        p.setPen(QPen(c, 1));
        p.setBrush(Qt::NoBrush);
        p.drawRoundedRect(r.adjusted(0.5, 0.5, -0.5, -0.5), 3, 3);
        QFont f(QStringLiteral("Noto Sans"));
        f.setPixelSize(int(r.height() * 0.55));
        f.setBold(true);
        p.setFont(f);
        p.drawText(r, Qt::AlignCenter, text);
    };
}

// A handset with as many sound waves as the series number (the ringing and
// calling animations).
Draw ringing(bool outgoing)
{
    return [outgoing](QPainter& p, const QRectF& r, const QColor& c, const NameParts& n) {
        const QRectF phone(r.x(), r.y() + r.height() * 0.3, r.width() * 0.6, r.height() * 0.6);
        // The handset in the wave colour.
        QImage handset(phone.size().toSize() * 2, QImage::Format_ARGB32_Premultiplied);
        handset.fill(Qt::transparent);
        {
            QPainter hp(&handset);
            QIcon::fromTheme(QStringLiteral("call-start-symbolic")).paint(&hp, handset.rect());
            hp.setCompositionMode(QPainter::CompositionMode_SourceIn);
            hp.fillRect(handset.rect(), c);
        }
        p.drawImage(phone, handset);
        p.setPen(Qt::NoPen);
        p.setBrush(c);
        p.drawEllipse(QRectF(phone.x() + phone.width() * 0.1, phone.bottom() - phone.height() * 0.2,
                             phone.width() * 0.15, phone.height() * 0.15)); // a dot: visible without the theme
        const int waves = std::max(0, n.index);
        p.setPen(QPen(c, std::max<qreal>(1.0, r.width() * 0.05), Qt::SolidLine, Qt::RoundCap));
        p.setBrush(Qt::NoBrush);
        for (int i = 0; i < waves; ++i)
        {
            const qreal s = r.width() * (0.16 + 0.07 * i);
            const QPointF o = outgoing ? QPointF(r.right() - r.width() * 0.3, r.y() + r.height() * 0.3)
                                       : QPointF(r.x() + r.width() * 0.55, r.y() + r.height() * 0.45);
            p.drawArc(QRectF(o.x() - s, o.y() - s, 2 * s, 2 * s), 0 * 16, 90 * 16);
        }
    };
}

QColor hover(const QColor& c) { return c.lighter(115); }
QColor pressed(const QColor& c) { return c.darker(120); }

// Colours of the glyph-only families by state.
QColor glyphColour(const NameParts& n, const QColor& normal)
{
    if (n.gray)
        return kDisabled;
    if (n.state == QLatin1String("stay"))
        return kAccent;
    if (n.state == QLatin1String("sel"))
        return kAccentDark;
    return normal;
}

struct Rule
{
    QRegularExpression pattern; // on the base name
    std::function<Look(const NameParts&)> look;
};

Look glyphLook(int size, const QString& theme, const NameParts& n, QColor normal = kGlyphGrey, Draw draw = {})
{
    Look l;
    l.size = QSize(size, size);
    l.glyph = glyphColour(n, n.light ? QColor(Qt::white) : normal);
    l.theme = theme;
    l.draw = std::move(draw);
    l.glyphScale = 0.85;
    return l;
}

// A round button of the in-call bar: white glyph on a dark disc; picked (the
// feature is on) turns the disc white and the glyph dark.
Look callBarLook(int size, const QString& theme, const NameParts& n, bool danger = false)
{
    Look l;
    l.size = QSize(size, size);
    l.backdrop = Backdrop::Circle;
    l.theme = theme;
    QColor fill = danger ? kRed : QColor(0x3a, 0x3a, 0x3a);
    QColor glyph = Qt::white;
    if (n.picked)
    {
        fill = Qt::white;
        glyph = QColor(0x3a, 0x3a, 0x3a);
    }
    if (n.state == QLatin1String("stay"))
        fill = danger ? kRedHover : (n.picked ? QColor(0xdf, 0xf4, 0xf1) : kAccent);
    else if (n.state == QLatin1String("sel"))
        fill = danger ? kRedPressed : (n.picked ? QColor(0xc9, 0xe8, 0xe3) : kAccentDark);
    if (n.gray)
    {
        fill = QColor(0x5a, 0x5a, 0x5a);
        glyph = QColor(0x9a, 0x9a, 0x9a);
    }
    l.fill = fill;
    l.glyph = glyph;
    l.glyphScale = 0.5;
    return l;
}

Look discLook(int size, const QString& theme, const NameParts& n, const QColor& base)
{
    Look l;
    l.size = QSize(size, size);
    l.backdrop = Backdrop::Circle;
    l.theme = theme;
    l.fill = n.state == QLatin1String("stay") ? hover(base) : n.state == QLatin1String("sel") ? pressed(base) : base;
    l.glyph = Qt::white;
    l.glyphScale = 0.5;
    return l;
}

// A button of the content-sharing bar: white glyph; focus (state 1) sits on a
// green square.
Look shareBarLook(const QString& theme, const NameParts& n)
{
    Look l;
    l.size = QSize(32, 32);
    l.backdrop = Backdrop::Rounded;
    l.theme = theme;
    QColor fill = n.focus ? kShareGreen : QColor(255, 255, 255, 0);
    if (n.state == QLatin1String("stay"))
        fill = n.focus ? hover(kShareGreen) : QColor(255, 255, 255, 60);
    else if (n.state == QLatin1String("sel"))
        fill = n.focus ? pressed(kShareGreen) : QColor(255, 255, 255, 110);
    l.fill = fill;
    l.glyph = Qt::white;
    l.glyphScale = 0.6;
    return l;
}

Look customLook(QSize size, Draw draw, QColor glyph = kGlyphGrey)
{
    Look l;
    l.size = size;
    l.draw = std::move(draw);
    l.glyph = glyph;
    l.glyphScale = 1.0;
    return l;
}

QRegularExpression re(const char* p)
{
    return QRegularExpression(QString::fromLatin1(p));
}

const std::vector<Rule>& rules()
{
    using N = const NameParts&;
    static const std::vector<Rule> table = {
        {re("^AppIcon$"),
         [](N) {
             return customLook({128, 128}, drawLogo);
         }},
        {re("^(icon_login_logo|Login_cloudAccount_Logo)$"),
         [](N) {
             return customLook({72, 72}, drawLogo);
         }},
        {re("^titleBar_Logo$"),
         [](N) {
             return customLook({24, 24}, drawLogo);
         }},
        {re("^bg_main_win$"),
         [](N) {
             return customLook({8, 8}, drawMainBackground);
         }},
        {re("^searchBar$"),
         [](N) {
             return customLook({200, 28}, drawSearchBar);
         }},
        {re("^audio_talking_bg"),
         [](N) {
             return customLook({320, 240}, drawTalkingBackground);
         }},
        // The camera badge's glyph: its words ("On", "Off") stand beside it,
        // translated, so the picture carries none.
        {re("^camear_(on|off)_txt$"),
         [](N n) {
             const bool on = n.base.contains(QLatin1String("_on_"));
             return glyphLook(
                 30, on ? QStringLiteral("camera-web-symbolic") : QStringLiteral("camera-disabled-symbolic"),
                 n, Qt::white);
         }},
        {re("^titleBar_icon_(sip|h323|lan)$"),
         [](N n) {
             const QString text = n.base.endsWith(QLatin1String("sip"))    ? QStringLiteral("SIP")
                                  : n.base.endsWith(QLatin1String("h323")) ? QStringLiteral("H.323")
                                                                            : QStringLiteral("LAN");
             return customLook({text.size() > 3 ? 40 : 28, 16}, textBadge(text), kGreen);
         }},
        {re("^titleBar_icon_cloud$"),
         [](N) {
             return customLook({20, 16}, drawCloud, kGreen);
         }},
        {re("^icon_checkBox$"),
         [](N) {
             return customLook({14, 14}, drawCheckBox);
         }},
        {re("^icon_radio$"),
         [](N) {
             return customLook({14, 14}, drawRadio);
         }},
        {re("^icon_tick_dial$"), [](N n) { return glyphLook(16, {}, n, kGreen, drawTick); }},
        {re("^call_statistics$"),
         [](N) {
             return customLook({20, 16}, drawBars, kGreen);
         }},
        {re("^(comming_call|out_going_call)$"),
         [](N n) {
             return customLook({64, 64}, ringing(n.base.startsWith(QLatin1String("out"))), kGreen);
         }},
        {re("^(call_in_small|call_out_small)$"),
         [](N n) {
             return customLook({24, 24}, ringing(n.base.startsWith(QLatin1String("call_out"))), kGreen);
         }},
        {re("^comming_call_ringing$"),
         [](N n) { return discLook(64, QStringLiteral("call-start-symbolic"), n, kGreen); }},
        {re("^(icon_call_man|call_man_small)$"),
         [](N n) {
             return glyphLook(n.base.startsWith(QLatin1String("icon")) ? 64 : 24, {}, n,
                              QColor(0x9a, 0x9a, 0x9a), drawPerson);
         }},
        {re("^(answer_call_small|btn_comming_call)$"),
         [](N n) {
             return discLook(n.base.contains(QLatin1String("small")) ? 40 : 64,
                             QStringLiteral("call-start-symbolic"), n, kGreen);
         }},
        {re("^(hung_up_small|btn_quite_call)$"),
         [](N n) {
             return discLook(n.base.contains(QLatin1String("small")) ? 40 : 64,
                             QStringLiteral("call-stop-symbolic"), n, kRed);
         }},
        {re("^btn_dialPad_call$"),
         [](N n) { return discLook(56, QStringLiteral("call-start-symbolic"), n, kGreen); }},
        {re("^btn_call$"),
         [](N n) { return discLook(32, QStringLiteral("call-start-symbolic"), n, kGreen); }},
        {re("^btn_dial_key$"),
         [](N n) {
             Look l;
             l.size = QSize(64, 64);
             l.backdrop = Backdrop::Circle;
             l.fill = n.state == QLatin1String("sel")    ? QColor(0, 0, 0, 51)
                      : n.state == QLatin1String("stay") ? QColor(0xe7, 0xf0, 0xf0)
                                                         : QColor(Qt::white);
             l.glyphScale = 0;
             return l;
         }},
        {re("^btn_call_end_cal"),
         [](N n) { return callBarLook(48, QStringLiteral("call-stop-symbolic"), n, true); }},
        {re("^btn_call_dtmf$"),
         [](N n) {
             Look l = callBarLook(48, {}, n);
             l.draw = drawKeypad;
             return l;
         }},
        {re("^btn_call_more$"),
         [](N n) { return callBarLook(48, QStringLiteral("view-more-horizontal-symbolic"), n); }},
        {re("^btn_call_mute$"),
         [](N n) {
             return callBarLook(48,
                                n.picked ? QStringLiteral("microphone-disabled-symbolic")
                                         : QStringLiteral("audio-input-microphone-symbolic"),
                                n);
         }},
        {re("^btn_call_screen_share$"),
         [](N n) { return callBarLook(48, QStringLiteral("video-display-symbolic"), n); }},
        {re("^btn_call_volum$"),
         [](N n) { return callBarLook(48, QStringLiteral("audio-volume-high-symbolic"), n); }},
        {re("^btn_unmute_video$"),
         [](N n) {
             return callBarLook(48,
                                n.picked ? QStringLiteral("camera-disabled-symbolic")
                                         : QStringLiteral("camera-web-symbolic"),
                                n);
         }},
        {re("^btn_call_talkinfo$"),
         [](N n) {
             Look l = callBarLook(48, {}, n);
             l.draw = drawBars;
             return l;
         }},
        {re("^Support_arrowsBottom$"),
         [](N n) { return shareBarLook(QStringLiteral("go-down-symbolic"), n); }},
        {re("^Support_arrowsTop$"), [](N n) { return shareBarLook(QStringLiteral("go-up-symbolic"), n); }},
        {re("^Support_changeShared$"),
         [](N n) { return shareBarLook(QStringLiteral("video-display-symbolic"), n); }},
        {re("^Support_mute$"),
         [](N n) {
             return shareBarLook(n.focus ? QStringLiteral("microphone-disabled-symbolic")
                                         : QStringLiteral("audio-input-microphone-symbolic"),
                                 n);
         }},
        {re("^Support_unmuteVideo$"),
         [](N n) {
             return shareBarLook(n.focus ? QStringLiteral("camera-disabled-symbolic")
                                         : QStringLiteral("camera-web-symbolic"),
                                 n);
         }},
        {re("^more_change_devices$"),
         [](N n) { return glyphLook(24, QStringLiteral("audio-headphones-symbolic"), n); }},
        {re("^more_change_largest$"),
         [](N n) { return glyphLook(24, QStringLiteral("view-fullscreen-symbolic"), n); }},
        {re("^more_change_min$"),
         [](N n) { return glyphLook(24, QStringLiteral("view-restore-symbolic"), n); }},
        {re("^more_change_volum$"),
         [](N n) { return glyphLook(24, QStringLiteral("audio-volume-high-symbolic"), n); }},
        {re("^more_hidden_small_windows$"),
         [](N n) { return glyphLook(24, QStringLiteral("view-conceal-symbolic"), n); }},
        {re("^change_video_type_big"),
         [](N n) { return glyphLook(24, QStringLiteral("view-fullscreen-symbolic"), n, Qt::white); }},
        {re("^change_video_type"),
         [](N n) { return glyphLook(24, QStringLiteral("view-restore-symbolic"), n, Qt::white); }},
        {re("^mute_video_small$"),
         [](N n) { return glyphLook(20, QStringLiteral("microphone-disabled-symbolic"), n, kRed); }},
        {re("^(Icon_volume|icon_volume)$"),
         [](N n) { return glyphLook(20, QStringLiteral("audio-volume-high-symbolic"), n); }},
        {re("^icon_volume_close$"),
         [](N n) { return glyphLook(20, QStringLiteral("audio-volume-muted-symbolic"), n); }},
        {re("^btn_addcon_(calllog|contact)$"),
         [](N n) { return glyphLook(24, QStringLiteral("contact-new-symbolic"), n); }},
        {re("^btn_addnum_contact$"),
         [](N n) { return glyphLook(20, QStringLiteral("list-add-symbolic"), n); }},
        {re("^btn_call_log$"),
         [](N n) { return glyphLook(32, QStringLiteral("document-open-recent-symbolic"), n, Qt::white); }},
        {re("^btn_contact$"),
         [](N n) { return glyphLook(32, QStringLiteral("avatar-default-symbolic"), n, Qt::white); }},
        {re("^btn_settings$"),
         [](N n) { return glyphLook(32, QStringLiteral("emblem-system-symbolic"), n, Qt::white); }},
        {re("^btn_delete$"), [](N n) { return glyphLook(20, QStringLiteral("edit-delete-symbolic"), n); }},
        {re("^(btn_delnumber|btn_dialPad_del)$"),
         [](N n) { return glyphLook(28, QStringLiteral("edit-clear-symbolic"), n); }},
        {re("^btn_drop_dial$"), [](N n) { return glyphLook(16, {}, n, kGlyphGrey, drawChevron); }},
        {re("^btn_edit$"), [](N n) { return glyphLook(20, QStringLiteral("document-edit-symbolic"), n); }},
        {re("^btn_(play|paly)$"),
         [](N n) { return glyphLook(20, QStringLiteral("media-playback-start-symbolic"), n); }},
        {re("^(btn_search_contact|searchBtn)$"),
         [](N n) { return glyphLook(16, QStringLiteral("system-search-symbolic"), n); }},
        {re("^cell_contact_cloud$"),
         [](N n) { return glyphLook(40, {}, n, QColor(0x3a, 0xae, 0xf0), drawCloud); }},
        {re("^cell_contact$"),
         [](N n) { return glyphLook(40, {}, n, QColor(0x9a, 0x9a, 0x9a), drawPerson); }},
        {re("^(icon_cloud_account|Login_Clouding_icon)$"),
         [](N n) { return glyphLook(24, {}, n, QColor(0x3a, 0xae, 0xf0), drawCloud); }},
        {re("^icon_down_arrow$"), [](N n) { return glyphLook(12, QStringLiteral("go-down-symbolic"), n); }},
        {re("^icon_up_arrow$"), [](N n) { return glyphLook(12, QStringLiteral("go-up-symbolic"), n); }},
        {re("^icon_incoming_(call|cloud)$"), [](N n) { return glyphLook(16, {}, n, kGreen, callArrow(0)); }},
        {re("^(icon_outgoing_call|outgoing_cloud)$"),
         [](N n) { return glyphLook(16, {}, n, kGreen, callArrow(1)); }},
        {re("^icon_missed_(call|cloud)$"), [](N n) { return glyphLook(16, {}, n, kRed, callArrow(2)); }},
        {re("^icon_(forward_cloud|history_forward)$"),
         [](N n) { return glyphLook(16, {}, n, kGreen, callArrow(3)); }},
        {re("^(icon_textField_account|InputText_account_icon)$"),
         [](N n) {
             return glyphLook(16, QStringLiteral("avatar-default-symbolic"), n, QColor(0x9a, 0x9a, 0x9a));
         }},
        {re("^(icon_textField_password|InputText_password_icon)$"),
         [](N n) {
             return glyphLook(16, QStringLiteral("dialog-password-symbolic"), n, QColor(0x9a, 0x9a, 0x9a));
         }},
        {re("^icon_textField_pinCode$"),
         [](N n) { return glyphLook(16, {}, n, QColor(0x9a, 0x9a, 0x9a), drawPinDots); }},
        {re("^InputText_input_icon$"),
         [](N n) {
             return glyphLook(16, QStringLiteral("document-edit-symbolic"), n, QColor(0x9a, 0x9a, 0x9a));
         }},
        {re("^small_close btn$"),
         [](N n) { return glyphLook(13, {}, n, QColor(0x9a, 0x9a, 0x9a), drawClose); }},
    };
    return table;
}

std::optional<Look> lookFor(const NameParts& n)
{
    for (const Rule& rule : rules())
        if (rule.pattern.match(n.base).hasMatch())
            return rule.look(n);
    return std::nullopt;
}

// The glyph in one colour: the theme icon (or our drawing) painted, then
// recoloured over its own pixels only.
void paintGlyph(QPainter& target, const Look& look, const NameParts& n, const QRectF& box, qreal dpr)
{
    if (look.glyphScale <= 0)
        return;
    const QSizeF gs = box.size() * look.glyphScale;
    const QRectF glyphBox(box.center().x() - gs.width() / 2, box.center().y() - gs.height() / 2, gs.width(),
                          gs.height());
    if (!look.theme.isEmpty())
    {
        QImage layer((box.size() * dpr).toSize(), QImage::Format_ARGB32_Premultiplied);
        layer.setDevicePixelRatio(dpr);
        layer.fill(Qt::transparent);
        {
            QPainter p(&layer);
            p.setRenderHint(QPainter::Antialiasing);
            const QIcon icon = QIcon::fromTheme(look.theme);
            const QRectF local = glyphBox.translated(-box.topLeft());
            if (!icon.isNull())
                icon.paint(&p, local.toAlignedRect());
            else
                p.fillRect(local.adjusted(local.width() / 4, local.height() / 4, -local.width() / 4,
                                          -local.height() / 4),
                           Qt::black);
            p.setCompositionMode(QPainter::CompositionMode_SourceIn);
            p.fillRect(QRectF(QPointF(0, 0), box.size()), look.glyph);
        }
        target.drawImage(box.topLeft(), layer);
        return;
    }
    if (look.draw)
        look.draw(target, look.glyphScale >= 1.0 ? box : glyphBox, look.glyph, n);
}
} // namespace

NameParts parseName(const QString& name)
{
    NameParts parts;
    QStringList kept;
    const QStringList tokens = name.split(u'_');
    for (int i = 0; i < tokens.size(); ++i)
    {
        QString t = tokens.at(i);
        const bool last = i == tokens.size() - 1;
        if (t == QLatin1String("sel-1"))
            t = QStringLiteral("sel");
        if (i > 0 && (t == QLatin1String("nor") || t == QLatin1String("sel") || t == QLatin1String("stay")))
        {
            if (parts.state.isEmpty() || t != QLatin1String("sel"))
                parts.state = t == QLatin1String("sel") && parts.state == QLatin1String("nor") ? parts.state : t;
            continue;
        }
        if (i > 0 && t == QLatin1String("picked")) { parts.picked = true; continue; }
        if (i > 0 && t == QLatin1String("gray")) { parts.gray = true; continue; }
        if (i > 0 && t == QLatin1String("light")) { parts.light = true; continue; }
        if (i > 0 && t == QLatin1String("focus")) { parts.focus = true; continue; }
        bool isNumber = false;
        const int number = t.toInt(&isNumber);
        if (last && i > 0 && isNumber)
        {
            parts.index = number;
            continue;
        }
        kept << t;
    }
    parts.base = kept.join(u'_');
    return parts;
}

QString themeGlyph(const QString& name)
{
    const auto look = lookFor(parseName(name));
    return look ? look->theme : QString();
}

QImage render(const QString& name, qreal dpr)
{
    ensureIconTheme();
    const NameParts n = parseName(name);
    const auto look = lookFor(n);
    if (!look)
        return {};
    QImage image((QSizeF(look->size) * dpr).toSize(), QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(dpr);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF box(QPointF(0, 0), QSizeF(look->size));
    if (look->backdrop != Backdrop::None && look->fill.isValid())
    {
        p.setPen(Qt::NoPen);
        p.setBrush(look->fill);
        if (look->backdrop == Backdrop::Circle)
            p.drawEllipse(box.adjusted(0.5, 0.5, -0.5, -0.5));
        else
            p.drawRoundedRect(box, 4, 4);
        if (name.startsWith(QLatin1String("btn_dial_key")))
        {
            p.setPen(QPen(QColor(0xcd, 0xcd, 0xcd), 1));
            p.setBrush(Qt::NoBrush);
            p.drawEllipse(box.adjusted(0.5, 0.5, -0.5, -0.5));
        }
    }
    paintGlyph(p, *look, n, box, dpr);
    return image;
}
} // namespace assetArt
