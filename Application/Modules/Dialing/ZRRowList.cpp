#include "ZRRowList.h"

#include <algorithm>

#include "ZRPhoneBookSource.h"
#include "ZRSearchText.h"

namespace
{
QString textOf(const std::shared_ptr<const std::string>& text)
{
    return text ? QString::fromStdString(*text) : QString();
}
} // namespace

std::shared_ptr<IPhoneBookData> ZRRowList::hitOf(const ZRStoreRow& row)
{
    if (row.hit)
        return row.hit;
    auto hit = std::make_shared<IPhoneBookData>();
    hit->setM_eType(row.hitType);
    hit->setM_nativeData(row.handle);
    return hit;
}

int16_t ZRRowList::numberIndexOf(const IDataContact& contact, const std::string& number)
{
    if (const auto numbers = contact.m_listNumber())
        for (size_t i = 0; i < numbers->size() && i < 0x7fff; ++i)
            if (const auto& pair = (*numbers)[i]; pair && pair->m_strNum() && *pair->m_strNum() == number)
                return int16_t(i);
    return -1;
}

ZRCallDataEntity ZRRowList::rowOf(const ZRStoreRow& row, const QString& key)
{
    const ZRPhoneBookSource& book = ZRPhoneBookSource::shared();
    ZRCallDataEntity entity;
    entity.type = row.type;
    entity.record = hitOf(row);
    const std::shared_ptr<IDataContact> contact = row.type == kRecordCloudContact
                                                      ? book.toCloudContactData(entity.record)
                                                      : book.toContactData(entity.record);
    if (!contact && !row.hit)
    {
        entity.numberCount = 0;
        return entity; // gone from the store since the search
    }
    const auto numbers = contact ? contact->m_listNumber() : nullptr;
    entity.numberCount = numbers ? int(numbers->size()) : 0;
    QString number = row.hit ? textOf(row.hit->m_strUserNumber()) : QString();
    if (number.isEmpty() && numbers && !numbers->empty())
    {
        const size_t at =
            row.numberIndex >= 0 && size_t(row.numberIndex) < numbers->size() ? size_t(row.numberIndex) : 0;
        if ((*numbers)[at])
            number = textOf((*numbers)[at]->m_strNum());
    }
    QString name = contact ? textOf(contact->m_strDisplayName()) : QString();
    if (name.isEmpty() && row.hit)
        name = textOf(row.hit->m_strUserName());
    if (name.isEmpty())
        name = number;
    entity.isChineseName = contact && contact->m_strJianPin() && !contact->m_strJianPin()->empty();
    entity.name = zrMarkMatch(name, key);
    entity.number = zrMarkMatch(number, key);
    if (!row.hit)
    {
        // The record of the row as the search gave it: the texts it found.
        entity.record->setM_strUserName(std::make_shared<const std::string>(name.toStdString()));
        entity.record->setM_strUserNumber(std::make_shared<const std::string>(number.toStdString()));
    }
    return entity;
}

ZRCallDataEntity ZRRowList::at(qsizetype i) const
{
    if (i < 0 || i >= size())
        return {};
    if (i < m_whole.size())
        return m_whole[i];
    const size_t at = size_t(i - m_whole.size());
    if (const auto found = m_read.find(at); found != m_read.end())
        return found->second;
    if (m_read.size() >= kRowsKept)
        m_read.clear(); // a list scrolled far: the rows shown now are read again
    return m_read.emplace(at, rowOf(m_store[at], m_key)).first->second;
}

void ZRRowList::readAhead(qsizetype count) const
{
    for (qsizetype i = m_whole.size(); i < std::min(size(), count); ++i)
        at(i);
}

QList<ZRCallDataEntity> ZRRowList::toList() const
{
    QList<ZRCallDataEntity> rows;
    rows.reserve(size());
    for (qsizetype i = 0; i < size(); ++i)
        rows.append(at(i));
    return rows;
}

size_t ZRRowList::bytesHeld() const
{
    return size_t(m_whole.capacity()) * sizeof(ZRCallDataEntity) + m_store.capacity() * sizeof(ZRStoreRow) +
           m_read.size() * (sizeof(ZRCallDataEntity) + sizeof(size_t));
}
