#include "ViewHelpers.h"

#include "LoginAnimation.h"

#include <QDebug>
#include <QFontMetricsF>
#include <QGraphicsOpacityEffect>
#include <QLoggingCategory>
#include <QMetaProperty>
#include <QPainter>
#include <QRegularExpression>

#include <cmath>
#include <limits>

Q_LOGGING_CATEGORY(lcViewHelpers, "confclient.ui.view")

namespace viewHelpers
{
namespace
{
constexpr const char* kNameKeyProperty = "confclient_nameKey";
constexpr const char* kActionProperty = "confclient_action";

QString frameText(const QWidget* view)
{
    const QRect g = view->geometry();
    return QStringLiteral("{{%1, %2}, {%3, %4}}").arg(g.x()).arg(g.y()).arg(g.width()).arg(g.height());
}

// One level of the search; returns nothing, a stop ends only this level.
void seekLevel(QWidget* root, const std::function<bool(QWidget*)>& compared,
               const std::function<bool(QWidget*)>& matches, const SeekCallback& callback)
{
    const QObjectList children = root->children();
    for (QObject* child : children)
    {
        auto* view = qobject_cast<QWidget*>(child);
        if (!view)
            continue;
        if (compared(view))
        {
            if (matches(view) && callback)
            {
                bool stop = false;
                callback(view, stop);
                if (stop)
                    return;
            }
            continue;
        }
        seekLevel(view, compared, matches, callback);
    }
}
} // namespace

QPointF center(const QWidget* view)
{
    const QRect g = view->geometry();
    return QPointF(g.x() + g.width() / 2.0, g.y() + g.height() / 2.0);
}

void setCenter(QWidget* view, const QPointF& point)
{
    const QSize s = view->size();
    view->move(static_cast<int>(std::lround(point.x() - s.width() / 2.0)),
               static_cast<int>(std::lround(point.y() - s.height() / 2.0)));
}

QString nameKey(const QWidget* view)
{
    return view->property(kNameKeyProperty).toString();
}

void setNameKey(QWidget* view, const QString& key)
{
    view->setProperty(kNameKeyProperty, key);
}

void seekView(QWidget* root, const QMetaObject& cls, const SeekCallback& callback)
{
    const auto isOfClass = [&cls](QWidget* v) { return v->metaObject()->inherits(&cls); };
    seekLevel(root, isOfClass, isOfClass, callback);
}

void seekViewClass(QWidget* root, const char* className, const SeekCallback& callback)
{
    const QByteArray wanted(className ? className : "");
    if (wanted.isEmpty())
        return;
    // By name along each widget's meta-object chain, so that a class is
    // found without the caller linking it.
    const auto isOfClass = [&wanted](QWidget* v) {
        for (const QMetaObject* m = v->metaObject(); m; m = m->superClass())
            if (wanted == m->className())
                return true;
        return false;
    };
    seekLevel(root, isOfClass, isOfClass, callback);
}

void seekViewNamed(QWidget* root, const QString& name, const SeekCallback& callback)
{
    seekLevel(
        root, [](QWidget*) { return true; }, [&name](QWidget* v) { return nameKey(v) == name; }, callback);
}

void drawPatternImageForColor(QPainter& painter, const QBrush& pattern, const QPainterPath& path)
{
    painter.save();
    painter.setBrushOrigin(0, 0); // the view's top-left corner
    painter.fillPath(path, pattern);
    painter.restore();
}

void drawPatternImageForColor(QPainter& painter, const QBrush& pattern, const QRectF& rect)
{
    QPainterPath path;
    path.addRect(rect);
    drawPatternImageForColor(painter, pattern, path);
}

void drawPatternImage(QPainter& painter, const QImage& image, const QRectF& rect)
{
    painter.fillRect(rect, QBrush(image));
}

qreal viewAlpha(const QWidget* view)
{
    if (view->isWindow())
        return view->windowOpacity();
    if (auto* effect = qobject_cast<QGraphicsOpacityEffect*>(view->graphicsEffect()))
        return effect->opacity();
    return 1.0;
}

void setViewAlpha(QWidget* view, qreal alpha)
{
    if (view->isWindow())
    {
        view->setWindowOpacity(alpha);
        return;
    }
    auto* effect = qobject_cast<QGraphicsOpacityEffect*>(view->graphicsEffect());
    if (!effect)
    {
        effect = new QGraphicsOpacityEffect(view);
        view->setGraphicsEffect(effect);
    }
    effect->setOpacity(alpha);
}

void movetoPoint(QWidget* view, const QPointF& target, float duration, Completion completion)
{
    qCInfo(lcViewHelpers).noquote() << frameText(view);
    const QPointF start = view->pos();
    QPointer<QWidget> guard(view);
    LoginAnimation::animationWithDuration(
        duration, LoginAnimation::kCurveEaseInOut,
        [guard, start, target](float p) {
            if (guard)
                guard->move(QPointF(start.x() + (target.x() - start.x()) * double(p),
                                    start.y() + (target.y() - start.y()) * double(p))
                                .toPoint());
        },
        [guard, completion](bool finished) {
            if (completion)
                completion(finished);
            if (guard)
                qCInfo(lcViewHelpers).noquote() << frameText(guard);
        });
}

void fadeInWithDuration(QWidget* view, float duration, Completion completion)
{
    QPointer<QWidget> guard(view);
    LoginAnimation::animationWithDuration(
        duration, LoginAnimation::kCurveEaseInOut,
        [guard](float p) {
            if (guard)
                setViewAlpha(guard, p);
        },
        [completion](bool finished) {
            if (completion)
                completion(finished);
        });
}

void fadeOutWithDuration(QWidget* view, float duration, Completion completion)
{
    QPointer<QWidget> guard(view);
    LoginAnimation::animationWithDuration(
        duration, LoginAnimation::kCurveEaseInOut,
        [guard](float p) {
            if (guard)
                setViewAlpha(guard, 1.0f - p);
        },
        [completion](bool finished) {
            if (completion)
                completion(finished);
        });
}

void setLabel(QLineEdit* field)
{
    field->setReadOnly(true);
    field->setFrame(false);
    QPalette pal = field->palette();
    pal.setColor(QPalette::Base, Qt::transparent);
    field->setPalette(pal);
    field->setAutoFillBackground(false);
}

void setPlaceholderColor(QLineEdit* field, const QColor& c)
{
    if (field->placeholderText().isEmpty())
        return;
    QPalette pal = field->palette();
    pal.setColor(QPalette::PlaceholderText, c);
    field->setPalette(pal);
}

void checkLimit(QLineEdit* field, int maximum)
{
    const QString text = field->text();
    if (text.size() > maximum)
        field->setText(text.left(std::max(0, maximum)));
}

void checkNumber(QLineEdit* field)
{
    const QString text = field->text();
    if (text.isEmpty())
        return;
    static const QRegularExpression nonDigit(QStringLiteral("[^0-9]"));
    QString digits = text;
    digits.remove(nonDigit);
    field->setText(digits);
}

void setTitleColor(QAbstractButton* button, const QColor& color)
{
    QPalette pal = button->palette();
    pal.setColor(QPalette::ButtonText, color);
    pal.setColor(QPalette::WindowText, color);
    button->setPalette(pal);
}

void setAttributedTitleWithColor(QAbstractButton* button, const QColor& color)
{
    setTitleColor(button, color);
}

void addTarget(QAbstractButton* button, QObject* target, const char* slotName)
{
    button->setProperty(kActionProperty, QByteArray(slotName ? slotName : ""));
    if (!target || !slotName || !*slotName)
        return;
    QPointer<QObject> guard(target);
    const QByteArray slot(slotName);
    QObject::connect(button, &QAbstractButton::clicked, target, [guard, slot, button] {
        if (!guard)
            return;
        // The action takes the sender when it has that parameter.
        const QByteArray withSender = QMetaObject::normalizedSignature(slot + "(QAbstractButton*)");
        if (guard->metaObject()->indexOfMethod(withSender.constData()) >= 0)
            QMetaObject::invokeMethod(guard, slot.constData(), Q_ARG(QAbstractButton*, button));
        else
            QMetaObject::invokeMethod(guard, slot.constData());
    });
}

QByteArray actionOf(const QAbstractButton* button)
{
    return button->property(kActionProperty).toByteArray();
}

void enumerateRadios(QAbstractButton* button, const RadioCallback& callback)
{
    QWidget* parent = button->parentWidget();
    const QByteArray action = actionOf(button);
    const QObjectList siblings = parent ? parent->children() : QObjectList{button};
    for (QObject* child : siblings)
    {
        auto* member = qobject_cast<QAbstractButton*>(child);
        if (!member || (member != button && actionOf(member) != action))
            continue;
        if (callback)
        {
            bool stop = false;
            callback(member, stop);
            if (stop)
                return;
        }
    }
}

QSizeF textSizeForWidth(const QString& text, const QFont& font, double width)
{
    const QFontMetricsF fm(font);
    const QRectF r = fm.boundingRect(QRectF(0, 0, width, std::numeric_limits<float>::max()),
                                     Qt::TextWordWrap | Qt::AlignLeft | Qt::AlignTop, text);
    return QSizeF(std::ceil(static_cast<float>(r.width())), std::ceil(static_cast<float>(r.height())));
}

QRectF textRectForBounds(const QString& text, const QFont& font, const QRectF& bounds)
{
    const double h = textSizeForWidth(text, font, bounds.width()).height();
    return QRectF(bounds.x(), bounds.y(), bounds.width(), std::min(bounds.height(), h));
}

QString logAllPropertys(const QObject* object)
{
    const QMetaObject* mo = object->metaObject();
    QString text = QStringLiteral("<%1> \n").arg(QString::fromLatin1(mo->className()));
    for (int i = mo->propertyOffset(); i < mo->propertyCount(); ++i)
    {
        const QMetaProperty prop = mo->property(i);
        const QVariant value = prop.read(object);
        QString shown;
        if (value.canConvert<QString>())
            shown = value.toString();
        else
            QDebug(&shown).noquote() << value;
        text += QStringLiteral(" %1 : %2 \n").arg(QString::fromUtf8(prop.name()), shown.trimmed());
    }
    qCInfo(lcViewHelpers).noquote() << text;
    return text;
}

QString GetImplementationKey(const QMetaObject* cls, const char* methodSignature)
{
    if (!cls || !methodSignature || !*methodSignature || !*cls->className())
        return {};
    const QByteArray normalized = QMetaObject::normalizedSignature(methodSignature);
    if (cls->indexOfMethod(normalized.constData()) < 0)
        return {};
    return QStringLiteral("%1_%2").arg(QString::fromLatin1(cls->className()), QString::fromLatin1(normalized));
}
} // namespace viewHelpers
