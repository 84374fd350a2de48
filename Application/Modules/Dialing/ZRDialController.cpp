#include "ZRDialController.h"

#include "AppTheme.h"

#include <QCursor>
#include <QVBoxLayout>

#include <algorithm>

#include "AppLanguageManager.h"
#include "UiText.h"
#include "Assembly.h"
#include "ZRAccountChooseView.h"
#include "ZRButton.h"
#include "ZRCallRequest.h"
#include "ZRDialDataSource.h"
#include "ui/notification_center.h"
#include "NotificationNames.h"

QList<ZRCallDataEntity> ZRDialPresenter::loadDataForLaunchWithKey(const QString& key,
                                                                  const std::function<bool()>& cancelled)
{
    return ZRDialDataSource::searchRecordsWithKey(key, cancelled);
}

void ZRDialPresenter::dialKeyClicked(int tag)
{
    const QStringList& keys = dialKeyTexts();
    if (tag < 0 || tag >= keys.size())
        return;
    m_view.showInputTextFieldWithText(keys[tag]);
}

ZRDialController::ZRDialController() = default;
ZRDialController::~ZRDialController() = default;

QString& ZRDialController::dialPadText()
{
    static QString text;
    return text;
}

QWidget* ZRDialController::loadView()
{
    auto* page = new QWidget;
    page->setAutoFillBackground(true);
    QPalette pal = page->palette();
    pal.setColor(QPalette::Window, Qt::white);
    page->setPalette(pal);
    uiText::setAccessibleName(page, QStringLiteral("Dial"));
    auto* column = new QVBoxLayout(page);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    m_board = new ZRDialBoard(ZRDialDataSource::checkIfMultipleAccountLogin());
    m_board->setDelegate(this);
    m_board->setFixedHeight(m_board->chooserShown() ? 430 : 400);
    QObject::connect(m_board, &ZRDialBoard::dialSignal, page, [this](int tag) { m_presenter.dialKeyClicked(tag); });
    column->addWidget(m_board);
    auto* line = new QWidget;
    line->setFixedHeight(1);
    AppTheme::setStyles(line, {QStringLiteral("hairline")});
    column->addWidget(line);
    auto* head = new QWidget;
    m_head = head;
    head->setFixedHeight(40);
    auto* headRow = new QHBoxLayout(head);
    headRow->setContentsMargins(16, 0, 16, 0);
    m_headLabel = new QLabel;
    m_headLabel->setTextFormat(Qt::PlainText);
    QFont thin = m_headLabel->font();
    thin.setPixelSize(14);
    thin.setWeight(QFont::Light);
    m_headLabel->setFont(thin);
    AppTheme::setStyles(m_headLabel, {QStringLiteral("secondaryText")});
    headRow->addWidget(m_headLabel);
    column->addWidget(head);
    // The caption and the list's description are made from the rows' count:
    // made again in a new language.
    ui::NotificationCenter::defaultCenter().addObserver(QString::fromLatin1(kDidChangeLanguageNotification),
                                                        m_headLabel,
                                                        [this](const ui::Notification&) { showHeading(); });
    m_list = new ZRCallListView;
    uiText::setAccessibleName(m_list, QStringLiteral("Recent Calls"));
    m_list->setSubtitle([](const ZRCallDataEntity& entity) {
        if (entity.isContact())
            return entity.number;
        return ZRMarkedText{Assembly::dateTimeFormatter()->stringFromDate(entity.date), -1, 0};
    });
    QObject::connect(m_list, &ZRCallListView::rowClicked, page, [this](int row) { rowClicked(row); });
    QObject::connect(m_list, &ZRCallListView::rowEntered, page, [this](int row) { rowEntered(row); });
    QObject::connect(m_list, &ZRCallListView::pointerLeft, page,
                     [this] { m_cards.dismissUnlessPointerInside(QCursor::pos()); });
    // The list gives way first where the column is short (the window at its
    // smallest, a notice under the column): the pad keeps its height.
    m_list->setMinimumHeight(1);
    column->addWidget(m_list, 1);
    m_search = new ZRSearchRunner(&ZRDialPresenter::loadDataForLaunchWithKey, page);
    QObject::connect(
        m_search, &ZRSearchRunner::finished, page,
        [this](const QString& key, const QList<ZRCallDataEntity>& rows) { showResults(key, rows); });
    return page;
}

void ZRDialController::viewWillAppear()
{
    view();
    if (!m_firstResponser)
        m_board->inputTextField()->setFocus();
    if (!dialPadText().isEmpty())
        m_board->restoreNumber(dialPadText());
    refreshList(dialPadText());
}

void ZRDialController::viewWillDisappear()
{
    m_cards.dismiss();
    m_firstResponser = true;
    dialPadText() = m_board->inputText();
}

void ZRDialController::refreshList(const QString& key)
{
    m_search->search(key);
}

void ZRDialController::showResults(const QString& key, QList<ZRCallDataEntity> rows)
{
    m_shownCount = rows.size();
    m_shownSearch = !key.isEmpty();
    updateViewWithDisplayData(std::move(rows));
    showHeading();
}

void ZRDialController::showHeading()
{
    if (!m_shownSearch)
        m_headLabel->setText(_getLocalizeSting(QStringLiteral("Recent Calls")));
    else
        m_headLabel->setText(_getLocalizePlural(QStringLiteral("%ld Search Results"), m_shownCount));
    // What a screen reader says of the list: which list it is, and how many
    // rows it holds or that it holds none (both announced as they change).
    uiText::setAccessibleName(m_list, m_shownSearch ? QStringLiteral("Search Results")
                                                    : QStringLiteral("Recent Calls"));
    if (m_shownCount == 0)
        m_list->setAccessibleDescription(m_list->emptyLabel()->text());
    else if (!m_shownSearch)
        m_list->setAccessibleDescription(
            _getLocalizePlural(QStringLiteral("%ld Call Records"), m_shownCount));
    else
        m_list->setAccessibleDescription(m_headLabel->text());
}

void ZRDialController::updateViewWithDisplayData(QList<ZRCallDataEntity> rows)
{
    m_search->discard(m_list->reloadData(std::move(rows)));
}

void ZRDialController::showInputTextFieldWithText(const QString& key)
{
    m_board->typeKey(key);
    dialPadText() = m_board->inputText();
}

void ZRDialController::dialBoardDidInputTextChange(ZRDialBoard*, const QString& text)
{
    dialPadText() = text;
    refreshList(text);
}

int ZRDialController::getDialType() const
{
    if (!m_board->chooserShown())
        return 0;
    return dialTypeOfTitle(m_board->accountChooseView()->title());
}

void ZRDialController::dialBoardDidClickDailKeyBtn(ZRDialBoard* board, QAbstractButton*)
{
    const QString number = board->inputTextField()->text().trimmed();
    if (number.isEmpty())
        return;
    postOutCall(this, number, QString(), getDialType());
}

void ZRDialController::rowClicked(int row)
{
    if (row < 0 || row >= dataArray().size())
        return;
    const ZRCallDataEntity entity = dataArray()[row]; // by value: posting may reload the list
    const QString number = entity.number.text.trimmed();
    if (number.isEmpty())
        return; // a row without a number places no call
    m_cards.dismiss();
    ui::NotificationCenter::defaultCenter().post(
        QLatin1String(notify::kDidMouseOutsideTrackingViewNotification), this);
    postOutCall(this, number, entity.name.text.isEmpty() ? QString() : entity.name.text);
}

QString zrDurationText(int seconds)
{
    seconds = std::max(seconds, 0); // a clock step back never shows a negative length
    return QStringLiteral("%1:%2:%3")
        .arg(seconds / 3600, 2, 10, QLatin1Char('0'))
        .arg(seconds / 60 % 60, 2, 10, QLatin1Char('0'))
        .arg(seconds % 60, 2, 10, QLatin1Char('0'));
}

void ZRDialController::rowEntered(int row)
{
    if (row < 0 || row >= dataArray().size())
        return;
    const ZRCallDataEntity entity = dataArray()[row];
    QStringList numbers, details;
    if (entity.isContact())
        numbers = ZRDialDataSource::numbersOfRow(entity);
    else
    {
        if (!entity.number.text.isEmpty())
            numbers << entity.number.text;
        details << zrDurationText(entity.duration)
                << Assembly::dateTimeFormatter()->stringFromDate(entity.date);
    }
    const int lines = entity.isContact() ? int(numbers.size()) : 3;
    auto* card = new ZRHoverCard(entity.name.text, numbers, details, {});
    card->resize(285, zrHoverCardHeight(lines));
    const QString name = entity.name.text;
    QObject::connect(card, &ZRHoverCard::numberClicked, card, [this, name](const QString& number) {
        m_cards.dismiss();
        postOutCall(this, number, name.isEmpty() ? QString() : name);
    });
    const QModelIndex index = m_list->model()->index(row, 0);
    m_cards.present(card, view(), m_list->viewport(), m_list->visualRect(index), m_head, 285);
}

void registerDialControllers()
{
    ui::ControllerRegistry::shared().registerController(QStringLiteral("ZRDialController"),
                                                        [] { return std::make_unique<ZRDialController>(); });
}
