#include "ZRContactDataSource.h"

#include <QMap>

#include <algorithm>

#include "AppLanguageManager.h"
#include "ZRContactOrdering.h"
#include "ZRDialDataSource.h"
#include "ZRPhoneBookSource.h"
#include "ZRSearchRunner.h"
#include "ZRSearchText.h"

namespace
{
QString qs(const std::shared_ptr<const std::string>& text)
{
    return text ? QString::fromStdString(*text) : QString();
}

std::shared_ptr<const std::string> text8(const QString& text)
{
    return std::make_shared<const std::string>(text.toStdString());
}

QString refusedText()
{
    return _getLocalizeSting(QStringLiteral("Operation Failed!"));
}

// A hit whose contact the store did not give: its record is the hit itself.
std::shared_ptr<IPhoneBookData> storedHit(const ZRPhoneBookSource::ContactHit& found)
{
    auto hit = std::make_shared<IPhoneBookData>();
    hit->setM_eType(found.hitType);
    hit->setM_nativeData(found.handle);
    hit->setM_strUserName(std::make_shared<const std::string>(found.userName));
    hit->setM_strUserNumber(std::make_shared<const std::string>(found.number));
    return hit;
}

bool isLocal(const std::shared_ptr<IPhoneBookData>& record)
{
    return record && record->m_eType() == kPhoneBookLocalContact;
}
} // namespace

QList<ZRContactDataEntity> ZRContactDataSource::searchContactWithKey(const QString& typed, bool cloud)
{
    QList<ZRContactDataEntity> contacts;
    for (const ZRCallDataEntity& row : contactRowsWithKey(typed, cloud, poundFirst()))
        contacts.append(contactOfRow(row));
    return contacts;
}

bool ZRContactDataSource::poundFirst()
{
    return ZRPhoneBookSource::shared().getIntConfig("user.ini", "Features", "bContactPoundFirst", 1) != 0;
}

ZRRowList ZRContactDataSource::contactRowsWithKey(const QString& typed, bool cloud, bool poundFirst,
                                                  const std::function<bool()>& cancelled)
{
    const ZRPhoneBookSource& book = ZRPhoneBookSource::shared();
    const auto gone = [&cancelled] { return cancelled && cancelled(); };
    const QString key = zrSearchKey(typed, false);
    const QByteArray key8 = key.toUtf8();
    ZRRowList list;
    list.setKey(key);
    // A row holds where its contact is (see ZRRowList): its name, number and
    // count of numbers are read from the store as it is drawn, so the whole
    // list of a large book holds no copy of its contacts. What the order
    // needs of local hits is read with the search (one pass for all), not
    // their whole contacts, and let go with this call.
    const ZRPhoneBookSource::Hits cloudHits = cloud ? book.searchCloudContact(key8.constData()) : nullptr;
    if (cloud && !cloudHits)
        return list;
    const ZRPhoneBookSource::ContactHits found =
        cloud ? ZRDialDataSource::cloudContactHits(*cloudHits) : book.contactHitsFor(key8.constData(), false);
    if (gone())
        return list;
    std::vector<ZRStoreRow> rows;
    rows.reserve(found.size());
    std::vector<ZRContactSortKey> keys;
    keys.reserve(found.size());
    for (size_t i = 0; i < found.size(); ++i)
    {
        const ZRPhoneBookSource::ContactHit& hit = found[i];
        if (i % 256 == 0 && gone())
            return {};
        if (cloud && !(*cloudHits)[i])
            continue;
        QString name = QString::fromStdString(hit.name);
        if (name.isEmpty())
            name = QString::fromStdString(hit.userName);
        if (name.isEmpty())
            name = QString::fromStdString(hit.number);
        ZRStoreRow row;
        row.type = cloud ? kRecordCloudContact : kRecordLocalContact;
        row.hitType = int16_t(hit.hitType);
        if (cloud || !hit.found)
            row.hit = cloud ? (*cloudHits)[i] : storedHit(hit); // a cloud hit is its own record
        else
        {
            row.handle = hit.handle;
            row.numberIndex = hit.number.empty() ? 0 : int16_t(std::clamp(hit.matchedNumber, -1, 0x7fff));
        }
        const QString jianPin = QString::fromStdString(hit.jianPin);
        keys.push_back({name, jianPin.isEmpty() ? name : jianPin, !jianPin.isEmpty()});
        rows.push_back(std::move(row));
    }
    if (gone())
        return {};
    ZRContactBucketOrder order;
    order.poundFirst = poundFirst;
    std::vector<size_t> sorted(rows.size());
    for (size_t i = 0; i < sorted.size(); ++i)
        sorted[i] = i;
    std::stable_sort(sorted.begin(), sorted.end(),
                     [&order, &keys](size_t a, size_t b) { return order.rowLess(keys[a], keys[b]); });
    ZRSearchRunner::releaseLater(std::make_shared<const decltype(keys)>(std::move(keys)));
    std::vector<ZRStoreRow>& ordered = list.storeRows();
    ordered.reserve(rows.size());
    for (size_t i : sorted)
        ordered.push_back(std::move(rows[i]));
    return list;
}

int ZRContactDataSource::numberCountOf(const ZRCallDataEntity& row)
{
    if (row.numberCount >= 0)
        return row.numberCount;
    const auto contact = ZRDialDataSource::contactOfRow(row);
    const auto numbers = contact ? contact->m_listNumber() : nullptr;
    return numbers ? int(numbers->size()) : 0;
}

ZRContactDataEntity ZRContactDataSource::contactOfRow(const ZRCallDataEntity& row)
{
    ZRContactDataEntity contact;
    contact.name = row.name;
    contact.number = row.number;
    contact.hasChineseCharacter = row.isChineseName;
    contact.context = row.record;
    contact.numberCount = numberCountOf(row);
    return contact;
}

ZRContactProfileDataEntity ZRContactDataSource::getProfileDetailInfoWithRecord(const ZRContactDataEntity& entity,
                                                                               bool cloud)
{
    ZRPhoneBookSource& book = ZRPhoneBookSource::shared();
    ZRContactProfileDataEntity record;
    record.context = entity.context;
    record.name = entity.name.text;
    record.isCloud = cloud;
    if (!entity.context)
        return record;
    const auto contact = cloud ? book.toCloudContactData(entity.context) : book.toContactData(entity.context);
    if (contact)
        if (const auto numbers = contact->m_listNumber())
            for (const auto& pair : *numbers)
                if (pair && pair->m_strNum())
                    record.arrayNumbers.append(qs(pair->m_strNum()));
    return record;
}

std::shared_ptr<IDataContact> ZRContactDataSource::getContactData(const QStringList& fields, bool ideographicStopAsDot)
{
    auto contact = std::make_shared<IDataContact>();
    auto numbers = std::make_shared<IPhoneNumList>();
    for (int i = 0; i < fields.size(); ++i)
    {
        const QString text = zrStoredText(fields[i]);
        if (text.isEmpty())
            continue;
        if (i == 0)
        {
            contact->setM_strDisplayName(text8(text));
            continue;
        }
        auto pair = std::make_shared<IPhoneNumPair>();
        pair->setM_eType(0);
        pair->setM_strNum(text8(ideographicStopAsDot ? QString(text).replace(QChar(0x3002), QLatin1Char('.')) : text));
        numbers->push_back(pair);
    }
    contact->setM_listNumber(numbers);
    return contact;
}

QString ZRContactDataSource::errorTextOfCode(int code)
{
    switch (code)
    {
    case 1:
        return _getLocalizeSting(QStringLiteral("Contact Existed!"));
    case 2:
        return _getLocalizeSting(QStringLiteral("Contacts Full!"));
    default:
        return QString();
    }
}

namespace
{
// A refusal's own text: the phone book's code read right after the call that
// failed, or the plain refusal when the code names no reason.
ZRContactChange refusal()
{
    QString text = ZRContactDataSource::errorTextOfCode(ZRPhoneBookSource::shared().getErrorCode());
    if (text.isEmpty())
        text = refusedText();
    return {false, text};
}
} // namespace

ZRContactChange ZRContactDataSource::saveContactDetailInfo(const QStringList& fields, bool fromCallLog)
{
    if (ZRPhoneBookSource::shared().addContact(getContactData(fields, fromCallLog)))
        return {true, QString()};
    return refusal();
}

ZRContactChange ZRContactDataSource::updateContactDetailInfo(const QStringList& fields,
                                                             const std::shared_ptr<IPhoneBookData>& context)
{
    // Only a local contact can change; anything else is refused before the
    // phone book is asked, so no older error code is reported for it.
    if (!isLocal(context))
        return {false, refusedText()};
    if (ZRPhoneBookSource::shared().updateContact(context, getContactData(fields)))
        return {true, QString()};
    return refusal();
}

ZRContactChange ZRContactDataSource::deleteContactWithDetailInfo(const ZRContactProfileDataEntity& record)
{
    if (!isLocal(record.context))
        return {false, refusedText()};
    if (ZRPhoneBookSource::shared().deleteContact(record.context))
        return {true, QString()};
    return {false, refusedText()};
}

bool ZRContactDataSource::checkCloudAccountIfLogin()
{
    return ZRPhoneBookSource::shared().isCloudAccountRegister();
}
