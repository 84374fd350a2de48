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

QList<ZRCallDataEntity> ZRContactDataSource::contactRowsWithKey(const QString& typed, bool cloud,
                                                                bool poundFirst,
                                                                const std::function<bool()>& cancelled)
{
    const ZRPhoneBookSource& book = ZRPhoneBookSource::shared();
    const auto gone = [&cancelled] { return cancelled && cancelled(); };
    const QString key = zrSearchKey(typed, false);
    const QByteArray key8 = key.toUtf8();
    const ZRPhoneBookSource::Hits hits = cloud ? book.searchCloudContact(key8.constData()) : book.searchContact(key8.constData());
    QList<ZRCallDataEntity> rows;
    if (!hits || gone())
        return rows;
    // A row holds what it shows (its name, number and how many numbers its
    // contact has) and the hit it came from; the contact behind it is read
    // again from the store when it is needed (its card's numbers), so the
    // whole list of a large book holds no copy of its contacts. The
    // contacts read here give the order and are let go with this call.
    // Local hits are read from the store all at once (one walk for all).
    std::vector<std::shared_ptr<IDataContact>> locals =
        cloud ? std::vector<std::shared_ptr<IDataContact>>() : book.contactsOf(*hits);
    rows.reserve(qsizetype(hits->size()));
    std::vector<ZRContactSortKey> keys;
    keys.reserve(hits->size());
    for (size_t i = 0; i < hits->size(); ++i)
    {
        const auto& hit = (*hits)[i];
        if (!hit)
            continue;
        if (i % 256 == 0 && gone())
            return {};
        const auto contact = cloud ? book.toCloudContactData(hit) : locals[i];
        const auto numbers = contact ? contact->m_listNumber() : nullptr;
        QString number = qs(hit->m_strUserNumber());
        if (number.isEmpty() && numbers && !numbers->empty() && numbers->front())
            number = qs(numbers->front()->m_strNum());
        QString name = contact ? qs(contact->m_strDisplayName()) : QString();
        if (name.isEmpty())
            name = qs(hit->m_strUserName());
        if (name.isEmpty())
            name = number;
        ZRCallDataEntity row;
        row.type = cloud ? kRecordCloudContact : kRecordLocalContact;
        row.name = zrMarkMatch(name, key);
        row.number = zrMarkMatch(number, key);
        row.record = hit;
        row.numberCount = numbers ? int(numbers->size()) : 0;
        const QString jianPin = contact ? qs(contact->m_strJianPin()) : QString();
        row.isChineseName = !jianPin.isEmpty();
        keys.push_back({name, row.isChineseName ? jianPin : name, row.isChineseName});
        rows.append(std::move(row));
    }
    ZRSearchRunner::releaseLater(std::make_shared<const decltype(locals)>(std::move(locals)));
    if (gone())
        return {};
    ZRContactBucketOrder order;
    order.poundFirst = poundFirst;
    std::vector<qsizetype> sorted(size_t(rows.size()));
    for (size_t i = 0; i < sorted.size(); ++i)
        sorted[i] = qsizetype(i);
    std::stable_sort(sorted.begin(), sorted.end(), [&order, &keys](qsizetype a, qsizetype b) {
        return order.rowLess(keys[size_t(a)], keys[size_t(b)]);
    });
    keys.clear();
    QList<ZRCallDataEntity> ordered;
    ordered.reserve(rows.size());
    for (qsizetype i : sorted)
        ordered.append(std::move(rows[i]));
    return ordered;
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
