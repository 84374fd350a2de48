#include "ZRContactController.h"

#include <QCursor>
#include <QVBoxLayout>

#include "AppLanguageManager.h"
#include "UiText.h"
#include "ZRAlertView.h"
#include "ZRCallRequest.h"
#include "ui/notification_center.h"
#include "NotificationNames.h"

ZRContactController::~ZRContactController()
{
    m_cards.dismiss();
    if (m_editor)
        m_editor->deleteLater();
}

QWidget* ZRContactController::loadView()
{
    auto* page = new QWidget;
    page->setAutoFillBackground(true);
    QPalette pal = page->palette();
    pal.setColor(QPalette::Window, Qt::white);
    page->setPalette(pal);
    uiText::setAccessibleName(page, QStringLiteral("Contacts"));
    auto* column = new QVBoxLayout(page);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    m_topView = new ZRContactTopView;
    m_topView->delegate = this;
    column->addWidget(m_topView);
    m_message = new QLabel;
    m_message->setTextFormat(Qt::PlainText);
    m_message->setStyleSheet(QStringLiteral("color: #e04040; padding: 2px 16px;"));
    m_message->hide();
    column->addWidget(m_message);

    m_list = new ZRCallListView;
    uiText::setAccessibleName(m_list, QStringLiteral("Contacts"));
    // A contact with several numbers shows how many under its name.
    m_list->setSubtitle([](const ZRCallDataEntity& row) {
        const int count = ZRContactDataSource::numberCountOf(row);
        if (count < 2)
            return row.number;
        return ZRMarkedText{_getLocalizeSting(QStringLiteral("%1 Numbers")).arg(count), -1, 0};
    });
    QObject::connect(m_list, &ZRCallListView::rowClicked, page, [this](int r) { rowClicked(r); });
    QObject::connect(m_list, &ZRCallListView::rowEntered, page, [this](int r) { rowEntered(r); });
    QObject::connect(m_list, &ZRCallListView::pointerLeft, page,
                     [this] { m_cards.dismissUnlessPointerInside(QCursor::pos()); });
    column->addWidget(m_list, 1);
    m_search =
        std::make_unique<ZRSearchRunner>([this](const QString& key, const std::function<bool()>& cancelled) {
            return ZRContactDataSource::contactRowsWithKey(key, m_searchCloud.load(),
                                                           m_searchPoundFirst.load(), cancelled);
        });
    QObject::connect(m_search.get(), &ZRSearchRunner::finished, page,
                     [this](const QString& key, const ZRRowList& rows) { showResults(key, rows); });
    return page;
}

void ZRContactController::viewWillAppear()
{
    view();
    lanuchRefresh();
    m_topView->searchBar()->searchTextField()->setFocus();
}

void ZRContactController::viewWillDisappear()
{
    m_cards.dismiss();
}

bool ZRContactController::isCloudBtnClicked() const
{
    const ZRContactCloudSegment* segment = m_topView->cloudSegment();
    return !segment->isHidden() && segment->selectSegIndex == 0;
}

void ZRContactController::setSearchText(const QString& text)
{
    m_searchBarText = text;
    lanuchRefresh();
}

void ZRContactController::selectSegment(int index)
{
    view();
    if (index == 0)
        m_topView->cloudSegment()->cloudBtnClicked();
    else
        m_topView->cloudSegment()->localBtnClicked();
}

void ZRContactController::contactTopViewDidClickAddContactBtn(ZRContactTopView*, ZRButton*)
{
    presentBuildContactInterface();
}

void ZRContactController::contactTopViewDidChangeText(ZRContactTopView*, const QString& text)
{
    setSearchText(text);
}

void ZRContactController::contactTopViewDidClickedSegmentIndex(ZRContactTopView*, int index)
{
    // The add button only beside the local book.
    m_topView->addContactBtn()->setVisible(index != 0);
    lanuchRefresh();
}

void ZRContactController::lanuchRefresh()
{
    view();
    m_searchCloud = isCloudBtnClicked();
    m_searchPoundFirst = ZRContactDataSource::poundFirst();
    m_search->search(m_searchBarText);
}

void ZRContactController::showResults(const QString& key, ZRRowList rows)
{
    // The newest search's: the book it searched is the one chosen now.
    m_shownCloud = m_searchCloud.load();
    m_topView->resultLabel()->setText(_getLocalizePlural(
        key.isEmpty() ? QStringLiteral("%1 Contacts") : QStringLiteral("%1 Results"), rows.size()));
    m_search->discard(m_list->reloadData(std::move(rows)));
}

ZRContactDataEntity ZRContactController::contactAt(int row) const
{
    if (row < 0 || row >= dataArray().size())
        return {};
    return ZRContactDataSource::contactOfRow(dataArray()[row]);
}

void ZRContactController::rowClicked(int row)
{
    if (row < 0 || row >= dataArray().size())
        return;
    const ZRCallDataEntity entity = dataArray()[row]; // by value: posting may reload the list
    const QString number = entity.number.text.trimmed();
    if (number.isEmpty())
        return; // no number, no call
    m_cards.dismiss();
    ui::NotificationCenter::defaultCenter().post(
        QLatin1String(notify::kDidMouseOutsideTrackingViewNotification), this);
    postOutCall(this, number, entity.name.text.isEmpty() ? QString() : entity.name.text);
}

QWidget* ZRContactController::editorHost()
{
    return view()->window();
}

void ZRContactController::rowEntered(int row)
{
    if (row < 0 || row >= dataArray().size())
        return;
    const bool cloud = m_shownCloud;
    const ZRContactProfileDataEntity record =
        ZRContactDataSource::getProfileDetailInfoWithRecord(contactAt(row), cloud);
    QList<ZRHoverCard::Action> actions;
    if (!cloud)
    {
        actions << ZRHoverCard::Action{_getLocalizeSting(QStringLiteral("Edit")), [this, record] {
                                           m_cards.dismiss();
                                           presentEditContactInterface(record);
                                       }};
        actions << ZRHoverCard::Action{_getLocalizeSting(QStringLiteral("Delete")), [this, record] {
                                           m_cards.dismiss();
                                           showAlertInterface(record);
                                       }};
    }
    auto* card = new ZRHoverCard(record.name, record.arrayNumbers, {}, actions);
    card->resize(272, zrHoverCardHeight(int(record.arrayNumbers.size())) + (actions.isEmpty() ? 0 : 34));
    const QString name = record.name;
    QObject::connect(card, &ZRHoverCard::numberClicked, card, [this, name](const QString& number) {
        m_cards.dismiss();
        postOutCall(this, number, name.isEmpty() ? QString() : name);
    });
    m_cards.present(card, view(), m_list->viewport(), m_list->visualRect(m_list->model()->index(row, 0)), m_topView, 272);
}

ZRContactEditor* ZRContactController::presentBuildContactInterface()
{
    if (m_editor)
        m_editor->deleteLater();
    m_editor = ZRContactEditor::newContact(editorHost());
    m_editor->onFinished = [this](bool) {
        m_topView->searchBar()->searchTextField()->setFocus();
        lanuchRefresh();
    };
    return m_editor;
}

ZRContactEditor* ZRContactController::presentEditContactInterface(const ZRContactProfileDataEntity& record)
{
    if (m_editor)
        m_editor->deleteLater();
    m_editor = ZRContactEditor::editContact(editorHost(), record);
    m_editor->onFinished = [this](bool) {
        m_topView->searchBar()->searchTextField()->setFocus();
        lanuchRefresh();
    };
    return m_editor;
}

bool ZRContactController::handleAlertViewDeleteBtnAction(const ZRContactProfileDataEntity& record)
{
    const ZRContactChange change = ZRContactDataSource::deleteContactWithDetailInfo(record);
    m_message->setText(change.ok ? QString() : change.errorText);
    m_message->setVisible(!change.ok);
    m_topView->searchBar()->searchTextField()->setFocus();
    lanuchRefresh();
    return change.ok;
}

void ZRContactController::showAlertInterface(const ZRContactProfileDataEntity& record)
{
    auto* alert = new ZRAlertView(_getLocalizeSting(QStringLiteral("Delete the Contact?")));
    alert->setCancelButton(_getLocalizeSting(QStringLiteral("NO")), [this](int) { m_topView->searchBar()->searchTextField()->setFocus(); });
    alert->setConfirmButton(_getLocalizeSting(QStringLiteral("YES")),
                            [this, record](int) { handleAlertViewDeleteBtnAction(record); });
    alert->show();
}

void registerContactControllers()
{
    ui::ControllerRegistry::shared().registerController(QStringLiteral("ZRContactController"),
                                                        [] { return std::make_unique<ZRContactController>(); });
}
