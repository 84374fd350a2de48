#include "ZRCallLogController.h"

#include "AppTheme.h"

#include <QCursor>
#include <QHBoxLayout>
#include <QVBoxLayout>

#include "AppLanguageManager.h"
#include "UiText.h"
#include "Assembly.h"
#include "ZRCallLogDataSource.h"
#include "ZRCallRequest.h"
#include "ZRDialController.h"
#include "ui/notification_center.h"
#include "ui/user_defaults.h"
#include "NotificationNames.h"

std::function<void(int)>& ZRCallLogController::badgeSetter()
{
    static std::function<void(int)> setter;
    return setter;
}

ZRCallLogController::~ZRCallLogController()
{
    m_cards.dismiss();
    if (m_editor)
        m_editor->deleteLater();
}

QWidget* ZRCallLogController::loadView()
{
    auto* page = new QWidget;
    page->setAutoFillBackground(true);
    QPalette pal = page->palette();
    pal.setColor(QPalette::Window, Qt::white);
    page->setPalette(pal);
    uiText::setAccessibleName(page, QStringLiteral("Call Log"));
    auto* column = new QVBoxLayout(page);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    m_head = new QWidget;
    m_head->setFixedHeight(50);
    auto* headRow = new QHBoxLayout(m_head);
    headRow->setContentsMargins(16, 0, 16, 0);
    m_headLabel = new QLabel;
    m_headLabel->setTextFormat(Qt::PlainText);
    AppTheme::setStyles(m_headLabel, {QStringLiteral("secondaryText")});
    headRow->addWidget(m_headLabel);
    column->addWidget(m_head);
    auto* line = new QWidget;
    line->setFixedHeight(1);
    AppTheme::setStyles(line, {QStringLiteral("hairline")});
    column->addWidget(line);
    m_list = new ZRCallListView;
    uiText::setAccessibleName(m_list, QStringLiteral("Call Log"));
    m_list->setSubtitle([](const ZRCallDataEntity& entity) {
        return ZRMarkedText{Assembly::dateTimeFormatter()->stringFromDate(entity.date), -1, 0};
    });
    QObject::connect(m_list, &ZRCallListView::rowClicked, page, [this](int r) { rowClicked(r); });
    QObject::connect(m_list, &ZRCallListView::rowEntered, page, [this](int r) { rowEntered(r); });
    QObject::connect(m_list, &ZRCallListView::pointerLeft, page,
                     [this] { m_cards.dismissUnlessPointerInside(QCursor::pos()); });
    column->addWidget(m_list, 1);
    return page;
}

void ZRCallLogController::viewWillAppear()
{
    view();
    resetMissCall();
    lanuchRefresh();
}

void ZRCallLogController::viewWillDisappear()
{
    m_cards.dismiss();
    resetMissCall();
}

void ZRCallLogController::resetMissCall()
{
    if (badgeSetter())
        badgeSetter()(0);
    ZRCallLogDataSource::resetMissCallCount();
    ui::UserDefaults& defaults = ui::UserDefaults::standard();
    defaults.setValue(QStringLiteral("MissCall"), 0);
    defaults.synchronize();
}

void ZRCallLogController::lanuchRefresh()
{
    view();
    m_list->reloadData(ZRCallLogDataSource::searchRecordsWithKey(QString()));
    m_headLabel->setText(_getLocalizePlural(QStringLiteral("%ld Call Records"), dataArray().size()));
}

void ZRCallLogController::rowClicked(int row)
{
    if (row < 0 || row >= dataArray().size())
        return;
    const ZRCallDataEntity entity = dataArray()[row];
    const QString number = entity.number.text.trimmed();
    if (number.isEmpty())
        return;
    m_cards.dismiss();
    ui::NotificationCenter::defaultCenter().post(
        QLatin1String(notify::kDidMouseOutsideTrackingViewNotification), this);
    postOutCall(this, number, entity.name.text.isEmpty() ? QString() : entity.name.text);
}

void ZRCallLogController::rowEntered(int row)
{
    if (row < 0 || row >= dataArray().size())
        return;
    const ZRCallDataEntity entity = dataArray()[row]; // the card keeps its own copy
    QList<ZRHoverCard::Action> actions;
    if (!entity.contact)
        actions << ZRHoverCard::Action{_getLocalizeSting(QStringLiteral("Add Contact")), [this, entity] {
                                           m_cards.dismiss();
                                           presentAddContactInterface(entity);
                                       }};
    actions << ZRHoverCard::Action{_getLocalizeSting(QStringLiteral("Delete")), [this, entity] {
                                       m_cards.dismiss();
                                       deleteCallLog(entity);
                                   }};
    const QStringList details{zrDurationText(entity.duration),
                              Assembly::dateTimeFormatter()->stringFromDate(entity.date)};
    auto* card = new ZRHoverCard(entity.name.text, {entity.number.text}, details, actions);
    card->resize(285, zrHoverCardHeight(3) + 34);
    const QString name = entity.name.text;
    QObject::connect(card, &ZRHoverCard::numberClicked, card, [this, name](const QString& number) {
        m_cards.dismiss();
        postOutCall(this, number, name.isEmpty() ? QString() : name);
    });
    m_cards.present(card, view(), m_list->viewport(), m_list->visualRect(m_list->model()->index(row, 0)), m_head, 285);
}

ZRContactEditor* ZRCallLogController::presentAddContactInterface(const ZRCallDataEntity& entity)
{
    if (entity.contact)
        return nullptr; // the number has its contact already
    if (m_editor)
        m_editor->deleteLater();
    m_editor = ZRContactEditor::newContact(view()->window(), entity.number.text);
    m_editor->onFinished = [this](bool) { lanuchRefresh(); };
    return m_editor;
}

bool ZRCallLogController::deleteCallLog(const ZRCallDataEntity& entity)
{
    if (!ZRCallLogDataSource::deleteCallLogWithDetailInfo(entity))
        return false;
    lanuchRefresh();
    return true;
}

void registerCallLogControllers()
{
    ui::ControllerRegistry::shared().registerController(QStringLiteral("ZRCallLogController"),
                                                        [] { return std::make_unique<ZRCallLogController>(); });
}
