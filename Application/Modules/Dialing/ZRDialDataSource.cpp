#include "ZRDialDataSource.h"

#include <algorithm>

#include "ZRContactOrdering.h"
#include "ZRSearchRunner.h"
#include "ZRSearchText.h"

ZRPhoneBookSource& ZRPhoneBookSource::shared()
{
    static ZRPhoneBookSource table;
    return table;
}

namespace
{
// A bridge text (null when absent).
QString qs(const std::shared_ptr<const std::string>& text)
{
    return text ? QString::fromStdString(*text) : QString();
}

bool blank(const std::shared_ptr<const std::string>& text)
{
    return !text || text->empty();
}

constexpr int kAllCallLogKinds = 15;
} // namespace

ZRMarkedText ZRDialDataSource::GetAttributedString(const QString& text, const QString& key)
{
    return zrMarkMatch(text, key);
}

int ZRDialDataSource::recordTypeOfCallLog(const IDataCallLog& log, bool requireKnownProtocol)
{
    const bool cloud = log.m_bCloudCallLog();
    if (!cloud && requireKnownProtocol && log.m_uProtocol() != 1 && log.m_uProtocol() != 2)
        return kRecordUnknown;
    switch (log.m_eType())
    {
    case 1:
        return cloud ? kRecordCloudOutgoing : kRecordOutgoing;
    case 2:
        return cloud ? kRecordCloudIncoming : kRecordIncoming;
    case 4:
        return cloud ? kRecordCloudMissed : kRecordMissed;
    default:
        return kRecordUnknown;
    }
}

ZRCallDataEntity ZRDialDataSource::entityFromCallLog(const std::shared_ptr<IDataCallLog>& log, const QString& key,
                                                     bool requireKnownProtocol)
{
    ZRCallDataEntity entity;
    const std::shared_ptr<IDataContact> contact = log->m_objContact();
    QString display;
    if (contact)
        display = qs(contact->m_strDisplayName());
    else if (!blank(log->m_strName()))
        display = qs(log->m_strName());
    else
        display = qs(log->m_strNumber());
    entity.name = GetAttributedString(display, key);
    entity.date = QDateTime::fromSecsSinceEpoch(log->m_tickBorn());
    entity.duration = log->m_nDuration();
    entity.streamType = log->m_iStreamType();
    entity.contact = contact;
    entity.callLog = log;
    entity.protocol = log->m_uProtocol();
    entity.number = ZRMarkedText{qs(log->m_strNumber()), -1, 0};
    entity.type = recordTypeOfCallLog(*log, requireKnownProtocol);
    return entity;
}

namespace
{
// A row the key spells as written: in its matched number, or in its name as
// letters or by the characters' first readings (see isPlainMatch).
bool isPlainRow(const ZRPhoneBookSource& book, const QString& key, const QByteArray& key8,
                const QString& name, const QString& number)
{
    return key.isEmpty() || number.contains(key, Qt::CaseInsensitive) ||
           book.isPlainMatch(name.toUtf8().constData(), key8.constData());
}
} // namespace

QList<ZRCallDataEntity>
ZRDialDataSource::sortContactWithCallRecordType(int type, const ZRPhoneBookSource::HitList& hits,
                                                const QString& key, const ZRSearchCancelled& cancelled)
{
    const ZRPhoneBookSource& book = ZRPhoneBookSource::shared();
    const auto stop = [&cancelled](qsizetype done) { return cancelled && done % 256 == 0 && cancelled(); };
    // A row holds what it shows and the hit it came from; the contact behind
    // it is read again from the store when it is needed (numbersOfRow), so a
    // list of many thousand hits holds no copy of their contacts. The
    // contacts read here give the order and are let go with this call.
    // Local hits are read from the store all at once (one walk for all).
    std::vector<std::shared_ptr<IDataContact>> locals;
    if (type == kRecordLocalContact)
        locals = book.contactsOf(hits);
    QList<ZRCallDataEntity> rows;
    rows.reserve(qsizetype(hits.size()));
    // Whether each row's match is a plain one (see isPlainMatch): those come
    // first, so a name found only through another reading of a character or
    // through keypad digits never stands above one the key spells.
    struct Order
    {
        bool plain;
        ZRDialSortEntry entry;
        qsizetype index;
    };
    std::vector<Order> order;
    order.reserve(hits.size());
    const QByteArray key8 = key.toUtf8();
    for (size_t i = 0; i < hits.size(); ++i)
    {
        const auto& hit = hits[i];
        if (!hit)
            continue;
        if (stop(qsizetype(i)))
            return {};
        const std::shared_ptr<IDataContact> contact =
            type == kRecordLocalContact ? locals[i] : book.toCloudContactData(hit);
        if (!contact)
            continue;
        if (blank(hit->m_strUserNumber()))
            continue; // a hit without a matched number gives no row
        ZRCallDataEntity entity;
        const QString display = qs(contact->m_strDisplayName());
        entity.name = GetAttributedString(display, key);
        entity.type = type;
        entity.record = hit;
        entity.isChineseName = !blank(contact->m_strJianPin());
        entity.number = GetAttributedString(qs(hit->m_strUserNumber()), key);
        order.push_back(
            {isPlainRow(book, key, key8, display, entity.number.text),
             zrPrepareDialSort({display, entity.isChineseName ? qs(contact->m_strJianPin()) : display,
                                entity.isChineseName}),
             rows.size()});
        rows.append(std::move(entity));
    }
    ZRSearchRunner::releaseLater(std::make_shared<const decltype(locals)>(std::move(locals)));
    if (cancelled && cancelled())
        return {};
    std::stable_sort(order.begin(), order.end(), [](const Order& a, const Order& b) {
        if (a.plain != b.plain)
            return a.plain;
        return zrDialSortLess(a.entry, b.entry);
    });
    QList<ZRCallDataEntity> sorted;
    sorted.reserve(rows.size());
    for (const auto& entry : order)
        sorted.append(std::move(rows[entry.index]));
    return sorted;
}

std::shared_ptr<IDataContact> ZRDialDataSource::contactOfRow(const ZRCallDataEntity& row)
{
    if (row.contact || !row.record || !row.isContact())
        return row.contact;
    const ZRPhoneBookSource& book = ZRPhoneBookSource::shared();
    return row.type == kRecordCloudContact ? book.toCloudContactData(row.record)
                                           : book.toContactData(row.record);
}

QStringList ZRDialDataSource::numbersOfRow(const ZRCallDataEntity& row)
{
    const std::shared_ptr<IDataContact> contact = contactOfRow(row);
    QStringList numbers;
    if (const auto list = contact ? contact->m_listNumber() : nullptr)
        for (const auto& pair : *list)
            if (pair && !blank(pair->m_strNum()))
                numbers.append(qs(pair->m_strNum()));
    return numbers;
}

QList<ZRCallDataEntity> ZRDialDataSource::searchRecordsWithKey(const QString& typed,
                                                               const ZRSearchCancelled& cancelled)
{
    const ZRPhoneBookSource& book = ZRPhoneBookSource::shared();
    const QString key = zrSearchKey(typed, true);
    const QByteArray key8 = key.toUtf8();
    const auto gone = [&cancelled] { return cancelled && cancelled(); };

    QList<ZRCallDataEntity> rows = callLogRows(key, false, false);
    if (!key.isEmpty())
    {
        if (gone())
            return {};
        QList<ZRCallDataEntity> contacts;
        if (const auto local = book.searchContactList(key8.constData()); local && !local->empty())
            contacts.append(sortContactWithCallRecordType(kRecordLocalContact, *local, key, cancelled));
        if (gone())
            return {};
        if (const auto cloud = book.searchCloudContact(key8.constData()); cloud && !cloud->empty())
            contacts.append(sortContactWithCallRecordType(kRecordCloudContact, *cloud, key, cancelled));
        // The names the key spells come first across both books too: a cloud
        // directory's 张伟 for "zw" before a local 董文霞 read zhong-wen.
        std::stable_partition(contacts.begin(), contacts.end(), [&](const ZRCallDataEntity& row) {
            return isPlainRow(book, key, key8, row.name.text, row.number.text);
        });
        rows.append(std::move(contacts));
    }
    return rows;
}

QList<ZRCallDataEntity> ZRDialDataSource::callLogRows(const QString& typed, bool skipWithoutNumber,
                                                     bool requireKnownProtocol)
{
    const ZRPhoneBookSource& book = ZRPhoneBookSource::shared();
    const QString key = zrSearchKey(typed, true);
    const QByteArray key8 = key.toUtf8();
    std::vector<std::pair<std::shared_ptr<IPhoneBookData>, std::shared_ptr<IDataCallLog>>> logs;
    if (const auto hits = book.searchCallLog(kAllCallLogKinds, key8.constData()))
        for (const auto& hit : *hits)
            if (hit)
                if (auto log = book.toCallLog(hit))
                    logs.emplace_back(hit, std::move(log));
    std::stable_sort(logs.begin(), logs.end(),
                     [](const auto& a, const auto& b) { return a.second->m_tickBorn() > b.second->m_tickBorn(); });
    QList<ZRCallDataEntity> rows;
    for (const auto& [hit, log] : logs)
    {
        if (skipWithoutNumber && (!log->m_strNumber() || log->m_strNumber()->empty()))
            continue;
        ZRCallDataEntity entity = entityFromCallLog(log, key, requireKnownProtocol);
        entity.record = hit;
        rows.append(std::move(entity));
    }
    return rows;
}

bool ZRDialDataSource::checkIfMultipleAccountLogin()
{
    const ZRPhoneBookSource& book = ZRPhoneBookSource::shared();
    return book.isCloudAccountRegister() && (book.isSipAccountRegister() || book.isH323AccountRegister());
}
