#include "ZRContactController.h"

#include <QCursor>
#include <QVBoxLayout>

#include "AppLanguageManager.h"
#include "UiText.h"
#include "ZRAlertView.h"
#include "ZRCallRequest.h"
#include "ui/notification_center.h"
#include "NotificationNames.h"

namespace
{
ZRCallDataEntity listRow(const ZRContactDataEntity& contact, bool cloud)
{
    ZRCallDataEntity row;
    row.type = cloud ? kRecordCloudContact : kRecordLocalContact;
    row.name = contact.name;
    row.number =
        contact.numberCount < 2
            ? contact.number
            : ZRMarkedText{_getLocalizeSting(QStringLiteral("%1 Numbers")).arg(contact.numberCount), -1, 0};
    return row;
}
} // namespace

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
    QObject::connect(m_list, &ZRCallListView::rowClicked, page, [this](int r) { rowClicked(r); });
    QObject::connect(m_list, &ZRCallListView::rowEntered, page, [this](int r) { rowEntered(r); });
    QObject::connect(m_list, &ZRCallListView::pointerLeft, page,
                     [this] { m_cards.dismissUnlessPointerInside(QCursor::pos()); });
    column->addWidget(m_list, 1);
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
    const bool cloud = isCloudBtnClicked();
    m_rows = ZRContactDataSource::searchContactWithKey(m_searchBarText, cloud);
    m_topView->resultLabel()->setText(_getLocalizePlural(
        m_searchBarText.isEmpty() ? QStringLiteral("%1 Contacts") : QStringLiteral("%1 Results"),
        m_rows.size()));
    QList<ZRCallDataEntity> shown;
    for (const ZRContactDataEntity& contact : m_rows)
        shown << listRow(contact, cloud);
    m_list->reloadData(shown);
}

void ZRContactController::rowClicked(int row)
{
    if (row < 0 || row >= m_rows.size())
        return;
    const ZRContactDataEntity entity = m_rows[row];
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
    if (row < 0 || row >= m_rows.size())
        return;
    const bool cloud = isCloudBtnClicked();
    const ZRContactProfileDataEntity record = ZRContactDataSource::getProfileDetailInfoWithRecord(m_rows[row], cloud);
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
