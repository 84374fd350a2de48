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
                const std::string& name, const QString& number)
{
    return key.isEmpty() || number.contains(key, Qt::CaseInsensitive) ||
           book.isPlainMatch(name.c_str(), key8.constData());
}

// What the order needs of a cloud hit (its contact is made from the hit).
ZRPhoneBookSource::OrderKey cloudOrderKey(const ZRPhoneBookSource& book,
                                          const std::shared_ptr<IPhoneBookData>& hit)
{
    ZRPhoneBookSource::OrderKey key;
    if (const auto contact = book.toCloudContactData(hit))
    {
        key.found = true;
        if (const auto name = contact->m_strDisplayName())
            key.name = *name;
        if (const auto jianPin = contact->m_strJianPin())
            key.jianPin = *jianPin;
    }
    return key;
}
} // namespace

std::vector<ZRStoreRow> ZRDialDataSource::contactStoreRows(int type, const ZRPhoneBookSource::HitList& hits,
                                                           const QString& key,
                                                           const ZRSearchCancelled& cancelled)
{
    const ZRPhoneBookSource& book = ZRPhoneBookSource::shared();
    const auto stop = [&cancelled](qsizetype done) { return cancelled && done % 256 == 0 && cancelled(); };
    // A row holds where its contact is and how it ranked; its texts are read
    // from the store when it is drawn. What the order needs of local hits is
    // read from the store all at once (one walk for all), not their whole
    // contacts, and let go with this call.
    std::vector<ZRPhoneBookSource::OrderKey> locals;
    if (type == kRecordLocalContact)
        locals = book.orderKeysOf(hits);
    std::vector<ZRStoreRow> rows;
    rows.reserve(hits.size());
    // Whether each row's match is a plain one (see isPlainMatch): those come
    // first, so a name found only through another reading of a character or
    // through keypad digits never stands above one the key spells.
    std::vector<ZRDialSortEntry> order;
    order.reserve(hits.size());
    const QByteArray key8 = key.toUtf8();
    for (size_t i = 0; i < hits.size(); ++i)
    {
        const auto& hit = hits[i];
        if (!hit)
            continue;
        if (stop(qsizetype(i)))
            return {};
        ZRPhoneBookSource::OrderKey cloudKey;
        if (type == kRecordCloudContact)
            cloudKey = cloudOrderKey(book, hit);
        const ZRPhoneBookSource::OrderKey& found = type == kRecordLocalContact ? locals[i] : cloudKey;
        if (!found.found)
            continue;
        const auto matched = hit->m_strUserNumber();
        if (blank(matched))
            continue; // a hit without a matched number gives no row
        const QString display = QString::fromStdString(found.name);
        const bool chinese = !found.jianPin.empty();
        ZRStoreRow row;
        row.type = int8_t(type);
        row.hitType = int8_t(hit->m_eType());
        row.plain = isPlainRow(book, key, key8, found.name, qs(matched));
        if (type == kRecordCloudContact)
            row.hit = hit; // a cloud hit is its own record
        else
        {
            row.handle = hit->m_nativeData();
            row.numberIndex = int16_t(std::clamp(found.matchedNumber, -1, 0x7fff));
        }
        order.push_back(
            zrPrepareDialSort({display, chinese ? QString::fromStdString(found.jianPin) : display, chinese}));
        rows.push_back(std::move(row));
    }
    ZRSearchRunner::releaseLater(std::make_shared<const decltype(locals)>(std::move(locals)));
    if (cancelled && cancelled())
        return {};
    std::vector<size_t> sorted(rows.size());
    for (size_t i = 0; i < sorted.size(); ++i)
        sorted[i] = i;
    std::stable_sort(sorted.begin(), sorted.end(), [&](size_t a, size_t b) {
        if (rows[a].plain != rows[b].plain)
            return rows[a].plain;
        return zrDialSortLess(order[a], order[b]);
    });
    ZRSearchRunner::releaseLater(std::make_shared<const decltype(order)>(std::move(order)));
    std::vector<ZRStoreRow> ordered;
    ordered.reserve(rows.size());
    for (size_t i : sorted)
        ordered.push_back(std::move(rows[i]));
    return ordered;
}

QList<ZRCallDataEntity>
ZRDialDataSource::sortContactWithCallRecordType(int type, const ZRPhoneBookSource::HitList& hits,
                                                const QString& key, const ZRSearchCancelled& cancelled)
{
    ZRRowList rows;
    rows.setKey(key);
    rows.storeRows() = contactStoreRows(type, hits, key, cancelled);
    return rows.toList();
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

ZRRowList ZRDialDataSource::searchRecordsWithKey(const QString& typed, const ZRSearchCancelled& cancelled)
{
    const ZRPhoneBookSource& book = ZRPhoneBookSource::shared();
    const QString key = zrSearchKey(typed, true);
    const QByteArray key8 = key.toUtf8();
    const auto gone = [&cancelled] { return cancelled && cancelled(); };

    ZRRowList rows(callLogRows(key, false, false));
    rows.setKey(key);
    if (key.isEmpty())
        book.forgetContactSearches(); // the search was cleared: nothing narrows from its last results
    else
    {
        if (gone())
            return {};
        std::vector<ZRStoreRow>& contacts = rows.storeRows();
        if (const auto local = book.searchContactList(key8.constData()); local && !local->empty())
            contacts = contactStoreRows(kRecordLocalContact, *local, key, cancelled);
        if (gone())
            return {};
        if (const auto cloud = book.searchCloudContact(key8.constData()); cloud && !cloud->empty())
        {
            std::vector<ZRStoreRow> more = contactStoreRows(kRecordCloudContact, *cloud, key, cancelled);
            contacts.insert(contacts.end(), std::make_move_iterator(more.begin()),
                            std::make_move_iterator(more.end()));
        }
        // The names the key spells come first across both books too: a cloud
        // directory's 张伟 for "zw" before a local 董文霞 read zhong-wen.
        std::stable_partition(contacts.begin(), contacts.end(),
                              [](const ZRStoreRow& row) { return row.plain; });
        if (gone())
            return {};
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
