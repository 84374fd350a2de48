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
// Whether the key spells a row as written: in its matched number, or in its
// name as letters or by the characters' first readings (see isPlainMatch).
class PlainRowTest
{
public:
    explicit PlainRowTest(const QString& key) : m_key(key), m_key8(key.toUtf8()), m_asciiKey(isAscii(m_key8))
    {
    }
    bool operator()(const ZRPhoneBookSource& book, const std::string& name, const std::string& number) const
    {
        return m_key.isEmpty() || numberHoldsKey(number) ||
               book.isPlainMatch(name.c_str(), m_key8.constData());
    }

private:
    template <class Text> static bool isAscii(const Text& text)
    {
        return std::all_of(text.begin(), text.end(), [](char c) { return (unsigned char)c < 0x80; });
    }
    // Letters in any case; plain ASCII (as numbers nearly always are) is
    // compared as it is, without a conversion.
    bool numberHoldsKey(const std::string& number) const
    {
        if (!m_asciiKey || !isAscii(number))
            return QString::fromStdString(number).contains(m_key, Qt::CaseInsensitive);
        const auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; };
        return std::search(number.begin(), number.end(), m_key8.begin(), m_key8.end(),
                           [&lower](char a, char b) { return lower(a) == lower(b); }) != number.end();
    }
    QString m_key;
    QByteArray m_key8;
    bool m_asciiKey;
};
} // namespace

std::vector<ZRStoreRow> ZRDialDataSource::contactStoreRows(int type,
                                                           const ZRPhoneBookSource::ContactHits& found,
                                                           const ZRPhoneBookSource::HitList* cloudHits,
                                                           const QString& key,
                                                           const ZRSearchCancelled& cancelled)
{
    const ZRPhoneBookSource& book = ZRPhoneBookSource::shared();
    const auto stop = [&cancelled](qsizetype done) { return cancelled && done % 256 == 0 && cancelled(); };
    // A row holds where its contact is and how it ranked; its texts are read
    // from the store when it is drawn. What ranking needs (the names) is let
    // go with this call.
    std::vector<ZRStoreRow> rows;
    rows.reserve(found.size());
    // Whether each row's match is a plain one (see isPlainMatch): those come
    // first, so a name found only through another reading of a character or
    // through keypad digits never stands above one the key spells.
    std::vector<ZRDialSortEntry> order;
    order.reserve(found.size());
    const PlainRowTest plain(key);
    for (size_t i = 0; i < found.size(); ++i)
    {
        const ZRPhoneBookSource::ContactHit& hit = found[i];
        if (stop(qsizetype(i)))
            return {};
        if (!hit.found)
            continue;
        if (hit.number.empty())
            continue; // a hit without a matched number gives no row
        const QString display = QString::fromStdString(hit.name);
        const bool chinese = !hit.jianPin.empty();
        ZRStoreRow row;
        row.type = int8_t(type);
        row.hitType = int16_t(hit.hitType);
        row.plain = plain(book, hit.name, hit.number);
        if (type == kRecordCloudContact && cloudHits && i < cloudHits->size())
            row.hit = (*cloudHits)[i]; // a cloud hit is its own record
        else
        {
            row.handle = hit.handle;
            row.numberIndex = int16_t(std::clamp(hit.matchedNumber, -1, 0x7fff));
        }
        order.push_back(
            zrPrepareDialSort({display, chinese ? QString::fromStdString(hit.jianPin) : display, chinese}));
        rows.push_back(std::move(row));
    }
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

ZRPhoneBookSource::ContactHits ZRDialDataSource::cloudContactHits(const ZRPhoneBookSource::HitList& hits)
{
    const ZRPhoneBookSource& book = ZRPhoneBookSource::shared();
    ZRPhoneBookSource::ContactHits found(hits.size());
    for (size_t i = 0; i < hits.size(); ++i)
    {
        const auto& hit = hits[i];
        if (!hit)
            continue;
        found[i].hitType = hit->m_eType();
        found[i].handle = hit->m_nativeData();
        if (const auto number = hit->m_strUserNumber())
            found[i].number = *number;
        if (const auto userName = hit->m_strUserName())
            found[i].userName = *userName;
        if (const auto contact = book.toCloudContactData(hit))
        {
            found[i].found = true;
            if (const auto name = contact->m_strDisplayName())
                found[i].name = *name;
            if (const auto jianPin = contact->m_strJianPin())
                found[i].jianPin = *jianPin;
        }
    }
    return found;
}

QList<ZRCallDataEntity>
ZRDialDataSource::sortContactWithCallRecordType(int type, const ZRPhoneBookSource::HitList& hits,
                                                const QString& key, const ZRSearchCancelled& cancelled)
{
    ZRRowList rows;
    rows.setKey(key);
    if (type == kRecordCloudContact)
        rows.storeRows() = contactStoreRows(type, cloudContactHits(hits), &hits, key, cancelled);
    else
        rows.storeRows() =
            contactStoreRows(type, ZRPhoneBookSource::shared().contactHitsOf(hits), nullptr, key, cancelled);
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
        contacts = contactStoreRows(kRecordLocalContact, book.contactHitsFor(key8.constData(), true), nullptr,
                                    key, cancelled);
        if (gone())
            return {};
        if (const auto cloud = book.searchCloudContact(key8.constData()); cloud && !cloud->empty())
        {
            std::vector<ZRStoreRow> more =
                contactStoreRows(kRecordCloudContact, cloudContactHits(*cloud), cloud.get(), key, cancelled);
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
