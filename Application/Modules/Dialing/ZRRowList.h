#pragma once
// The rows of a list page. A call-log row is held whole (the log is short);
// a contact row holds only where its contact is: the store's handle of a
// local contact (or the hit of a cloud one, which is its own record), which
// of the contact's numbers matched and how it ranked. Its texts are read
// from the store and marked with the search key when the row is asked for
// (as it is drawn), so a list of a whole large book costs a few bytes a row
// above the store. The rows read are kept (a few hundred at most), so that
// drawing them again never waits for the store while a search holds it;
// the first screenful is read by the search before the list is shown.
// Whole rows come before contact rows.
#include <QList>
#include <QString>

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <unordered_map>
#include <string>
#include <vector>

#include "ZRCallDataEntity.h"

// Where a contact row's contact is.
struct ZRStoreRow
{
    std::shared_ptr<IPhoneBookData> hit; // a cloud row's record; null for a local contact
    int64_t handle = 0;                  // a local contact's handle in the store
    int8_t type = kRecordLocalContact;   // kRecordLocalContact or kRecordCloudContact
    int16_t hitType = 0;                 // the hit's m_eType
    bool plain = true;                   // the key spells the row as written (ranks first)
    int16_t numberIndex = -1;            // the matched number among the contact's (-1: its first)
};

class ZRRowList
{
public:
    ZRRowList() = default;
    ZRRowList(QList<ZRCallDataEntity> rows) : m_whole(std::move(rows)) {} // NOLINT: rows are a list
    ZRRowList(std::initializer_list<ZRCallDataEntity> rows) : m_whole(rows) {}

    qsizetype size() const { return m_whole.size() + qsizetype(m_store.size()); }
    bool isEmpty() const { return size() == 0; }
    // Row i as the page shows it, read now (a contact row from the store;
    // an empty row past the end, or for a contact the store no longer has).
    ZRCallDataEntity at(qsizetype i) const;
    ZRCallDataEntity operator[](qsizetype i) const { return at(i); }
    QList<ZRCallDataEntity> toList() const;

    // Reads the first count rows now (on the search's thread, where waiting
    // for the store costs the window nothing).
    void readAhead(qsizetype count) const;
    // The rows read and kept.
    size_t rowsRead() const { return m_read.size(); }
    static constexpr size_t kRowsKept = 512;

    // The key the contact rows' texts are marked with.
    void setKey(const QString& key)
    {
        m_key = key;
        m_read.clear();
    }
    const QString& key() const { return m_key; }
    void append(ZRCallDataEntity row) { m_whole.append(std::move(row)); }
    void append(QList<ZRCallDataEntity> rows) { m_whole.append(std::move(rows)); }
    std::vector<ZRStoreRow>& storeRows()
    {
        m_read.clear();
        return m_store;
    }
    const std::vector<ZRStoreRow>& storeRows() const { return m_store; }
    // The heap the rows hold (not what the store holds for them).
    size_t bytesHeld() const;

    class const_iterator
    {
    public:
        using value_type = ZRCallDataEntity;
        using difference_type = qsizetype;
        const_iterator(const ZRRowList* list, qsizetype i) : m_list(list), m_i(i) {}
        ZRCallDataEntity operator*() const { return m_list->at(m_i); }
        const_iterator& operator++()
        {
            ++m_i;
            return *this;
        }
        bool operator==(const const_iterator& other) const { return m_i == other.m_i; }
        bool operator!=(const const_iterator& other) const { return m_i != other.m_i; }

    private:
        const ZRRowList* m_list;
        qsizetype m_i;
    };
    const_iterator begin() const { return {this, 0}; }
    const_iterator end() const { return {this, size()}; }

    // A contact row read from the store (rows with null contact when it is gone).
    static ZRCallDataEntity rowOf(const ZRStoreRow& row, const QString& key);
    // The hit a contact row stands for (what edits and deletes are asked with).
    static std::shared_ptr<IPhoneBookData> hitOf(const ZRStoreRow& row);
    // Where a matched number stands among the contact's numbers (-1: not there).
    static int16_t numberIndexOf(const IDataContact& contact, const std::string& number);

private:
    QList<ZRCallDataEntity> m_whole;
    std::vector<ZRStoreRow> m_store;
    QString m_key;
    // Contact rows read, by their index in m_store.
    mutable std::unordered_map<size_t, ZRCallDataEntity> m_read;
};
