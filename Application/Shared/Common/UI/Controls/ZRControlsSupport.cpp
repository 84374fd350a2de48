#include "ZRControlsSupport.h"

#include <QGuiApplication>
#include <QHash>
#include <QIcon>
#include <QLocale>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QStandardPaths>
#include <QTimer>
#include <QVariantAnimation>

namespace zrcontrols
{
namespace
{
// The controls' own texts. The Chinese table holds the texts the system
// wrote in Chinese; the English table their English readings.
const QHash<QString, QString>& englishTable()
{
    static const QHash<QString, QString> table = {
        {QStringLiteral("您的"), QStringLiteral("Your")},
        {QStringLiteral("摄像头"), QStringLiteral("camera")},
        {QStringLiteral("麦克风"), QStringLiteral("microphone")},
        {QStringLiteral("扬声器"), QStringLiteral("speaker")},
        {QStringLiteral("可能有异常"), QStringLiteral("may be faulty")},
    };
    return table;
}

const QHash<QString, QString>& chineseTable()
{
    static const QHash<QString, QString> table = {
        {QStringLiteral("Dialing"), QStringLiteral("拨号")},
        {QStringLiteral("Contacts"), QStringLiteral("联系人")},
        {QStringLiteral("Call log"), QStringLiteral("通话记录")},
        {QStringLiteral("Settings"), QStringLiteral("设置")},
        {QStringLiteral("Missed calls"), QStringLiteral("未接来电")},
        {QStringLiteral("Loading"), QStringLiteral("加载中")},
    };
    return table;
}

QString& defaultLanguage()
{
    static QString language = QLocale().name().startsWith(QLatin1String("zh")) ? QStringLiteral("zh")
                                                                                : QStringLiteral("en");
    return language;
}

Translator& translator()
{
    static Translator fn;
    return fn;
}

QString defaultTranslate(const QString& key)
{
    const auto& table = defaultLanguage() == QLatin1String("zh") ? chineseTable() : englishTable();
    const auto it = table.find(key);
    return it == table.end() ? key : *it;
}

QFont fontOf(QFont::Weight weight, qreal points)
{
    // Noto Sans stands in for the system's Helvetica Neue; a point is a pixel.
    QFont font(QStringLiteral("Noto Sans"));
    font.setPixelSize(qMax(1, qRound(points)));
    font.setWeight(weight);
    return font;
}

// ---- Pictures drawn here, until the application's catalog is handed in ----
QIcon themeIcon(const QString& name)
{
    // The desktop's theme first; Adwaita (installed with the program) when
    // the desktop names none or its theme lacks the icon.
    static const bool once = [] {
        // Without a desktop platform theme Qt searches no XDG icon folders.
        QStringList paths = QIcon::themeSearchPaths();
        for (const QString& folder : QStandardPaths::locateAll(QStandardPaths::GenericDataLocation, QStringLiteral("icons"),
                                                               QStandardPaths::LocateDirectory))
            if (!paths.contains(folder))
                paths.append(folder);
        QIcon::setThemeSearchPaths(paths);
        if (QIcon::themeName().isEmpty())
            QIcon::setThemeName(QStringLiteral("Adwaita"));
        return true;
    }();
    (void)once;
    QIcon icon = QIcon::fromTheme(name);
    if (icon.isNull() && QIcon::themeName() != QLatin1String("Adwaita"))
    {
        const QString desktopTheme = QIcon::themeName();
        QIcon::setThemeName(QStringLiteral("Adwaita"));
        icon = QIcon::fromTheme(name);
        QIcon::setThemeName(desktopTheme);
        icon = QIcon(icon.pixmap(48, 48));   // keep the picture, not the theme lookup
    }
    return icon;
}

// A symbolic theme icon recoloured to one colour.
QPixmap tinted(const QString& themeName, int size, const QColor& colour)
{
    QPixmap pixmap(size, size);
    pixmap.fill(Qt::transparent);
    const QPixmap glyph = themeIcon(themeName).pixmap(size, size);
    QPainter painter(&pixmap);
    painter.drawPixmap(0, 0, glyph);
    painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
    painter.fillRect(pixmap.rect(), colour);
    return pixmap;
}

// Side-bar page buttons: a 40-point tile with the page's glyph, white when
// resting, a light tile behind it when hovered ("stay") or selected.
QPixmap sideBarPicture(const QString& glyph, const QString& look)
{
    const int size = 40;
    QPixmap pixmap(size, size);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    QColor tile(255, 255, 255, look == QLatin1String("sel") ? 90 : (look == QLatin1String("stay") ? 45 : 0));
    painter.setPen(Qt::NoPen);
    painter.setBrush(tile);
    painter.drawRoundedRect(QRectF(0, 0, size, size), 8, 8);
    painter.drawPixmap(8, 8, tinted(glyph, 24, Qt::white));
    return pixmap;
}

QPixmap checkPicture(bool radio, bool selected)
{
    const int size = 16;
    QPixmap pixmap(size, size);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF box(1.5, 1.5, size - 3, size - 3);
    painter.setPen(QPen(selected ? highLightGreenColor() : QColor(0x9a, 0x9a, 0x9a), 1.2));
    painter.setBrush(Qt::white);
    if (radio)
    {
        painter.drawEllipse(box);
        if (selected)
        {
            painter.setPen(Qt::NoPen);
            painter.setBrush(highLightGreenColor());
            painter.drawEllipse(box.adjusted(3, 3, -3, -3));
        }
    }
    else
    {
        if (selected)
            painter.setBrush(highLightGreenColor());
        painter.drawRoundedRect(box, 2.5, 2.5);
        if (selected)
        {
            painter.setPen(QPen(Qt::white, 1.8, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
            QPainterPath tick;
            tick.moveTo(4.5, 8.2);
            tick.lineTo(7, 10.8);
            tick.lineTo(11.8, 5.2);
            painter.setBrush(Qt::NoBrush);
            painter.drawPath(tick);
        }
    }
    return pixmap;
}

// Title-bar status icons: 16 points, dark grey like the status text.
QPixmap titleBarPicture(const QString& kind)
{
    const int size = 16;
    if (kind == QLatin1String("lan"))
        return tinted(QStringLiteral("network-wired-symbolic"), size, blackTextColorZR());
    if (kind == QLatin1String("cloud"))
        return tinted(QStringLiteral("weather-overcast-symbolic"), size, blackTextColorZR());
    QPixmap pixmap(size, size);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(blackTextColorZR(), 1.2));
    painter.drawRoundedRect(QRectF(0.6, 2.6, size - 1.2, size - 5.2), 2, 2);
    QFont font = boldFontWithSize(kind == QLatin1String("sip") ? 7 : 6);
    painter.setFont(font);
    painter.drawText(QRectF(0, 2, size, size - 4), Qt::AlignCenter,
                     kind == QLatin1String("sip") ? QStringLiteral("SIP") : QStringLiteral("323"));
    return pixmap;
}

QPixmap defaultImage(const QString& name)
{
    static QHash<QString, QPixmap> cache;
    if (const auto it = cache.constFind(name); it != cache.constEnd())
        return *it;
    static const QHash<QString, QString> glyphs = {
        {QStringLiteral("btn_call"), QStringLiteral("call-start-symbolic")},
        {QStringLiteral("btn_contact"), QStringLiteral("avatar-default-symbolic")},
        {QStringLiteral("btn_call_log"), QStringLiteral("document-open-recent-symbolic")},
        {QStringLiteral("btn_settings"), QStringLiteral("emblem-system-symbolic")},
    };
    QPixmap pixmap;
    const int cut = name.lastIndexOf(QLatin1Char('_'));
    const QString stem = name.left(cut);
    const QString look = name.mid(cut + 1);
    if (glyphs.contains(stem) && (look == QLatin1String("nor") || look == QLatin1String("sel") || look == QLatin1String("stay")))
        pixmap = sideBarPicture(glyphs.value(stem), look);
    else if (stem == QLatin1String("icon_checkBox") || stem == QLatin1String("icon_radio"))
        pixmap = checkPicture(stem == QLatin1String("icon_radio"), look == QLatin1String("sel"));
    else if (stem == QLatin1String("titleBar_icon"))
        pixmap = titleBarPicture(look);
    cache.insert(name, pixmap);
    return pixmap;
}

ImageProvider& imageProvider()
{
    static ImageProvider fn;
    return fn;
}

class QtScheduler final : public Scheduler
{
public:
    int schedule(int ms, bool repeating, std::function<void()> fn) override
    {
        const int id = ++m_idLast;
        auto* timer = new QTimer(qApp);
        timer->setSingleShot(!repeating);
        timer->setInterval(ms);
        m_timers[id] = timer;
        QObject::connect(timer, &QTimer::timeout, timer, [this, id, repeating, fn = std::move(fn)]() {
            if (!repeating)
                cancel(id);   // the id is free before the callback runs
            fn();
        });
        timer->start();
        return id;
    }
    void cancel(int id) override
    {
        const auto it = m_timers.find(id);
        if (it == m_timers.end())
            return;
        if (it->second)
        {
            it->second->stop();
            it->second->deleteLater();
        }
        m_timers.erase(it);
    }

private:
    int m_idLast = 0;
    std::map<int, QPointer<QTimer>> m_timers;
};

Scheduler*& installedScheduler()
{
    static Scheduler* p = nullptr;
    return p;
}

Animator& installedAnimator()
{
    static Animator fn;
    return fn;
}
}  // namespace

QString tr(const QString& key)
{
    return translator() ? translator()(key) : defaultTranslate(key);
}

void setTranslator(Translator fn)
{
    translator() = std::move(fn);
}

void setDefaultLanguage(const QString& language)
{
    defaultLanguage() = language;
}

QColor highLightGreenColor() { return QColor::fromRgbF(0.302f, 0.722f, 0.678f); }
QColor blackTextColorZR() { return QColor(0x3a, 0x3a, 0x3a); }
QColor blackColorZR() { return QColor(34, 34, 34); }
QColor defaultBorderColor() { return QColor(0, 0, 0, 64); }
QColor linkColor() { return QColor(0x00, 0xa9, 0xf0); }
QColor platformRedColor() { return QColor(255, 0, 0); }
QFont defaultFontWithSize(qreal points) { return fontOf(QFont::Normal, points); }
QFont boldFontWithSize(qreal points) { return fontOf(QFont::Bold, points); }
QFont thinFontWithSize(qreal points) { return fontOf(QFont::Thin, points); }

QPixmap image(const QString& name)
{
    return imageProvider() ? imageProvider()(name) : defaultImage(name);
}

void setImageProvider(ImageProvider fn)
{
    imageProvider() = std::move(fn);
}

Notifier& Notifier::instance()
{
    static Notifier notifier;
    return notifier;
}

void Notifier::post(const QString& name, const QVariant& object, const QVariantMap& info)
{
    emit posted(name, object, info);
}

Scheduler& scheduler()
{
    static QtScheduler qtScheduler;
    return installedScheduler() ? *installedScheduler() : qtScheduler;
}

void setScheduler(Scheduler* pScheduler)
{
    installedScheduler() = pScheduler;
}

void animate(QObject* owner, int ms, std::function<void(qreal)> step, std::function<void()> done)
{
    if (installedAnimator())
    {
        installedAnimator()(owner, ms, std::move(step), std::move(done));
        return;
    }
    auto* animation = new QVariantAnimation(owner);
    animation->setStartValue(0.0);
    animation->setEndValue(1.0);
    animation->setDuration(ms);
    animation->setEasingCurve(QEasingCurve::InOutQuad);
    QObject::connect(animation, &QVariantAnimation::valueChanged, animation,
                     [step](const QVariant& value) { step(value.toReal()); });
    QObject::connect(animation, &QVariantAnimation::finished, animation, [done]() { done(); });
    animation->start(QAbstractAnimation::DeleteWhenStopped);
}

void setAnimator(Animator fn)
{
    installedAnimator() = std::move(fn);
}
}  // namespace zrcontrols
