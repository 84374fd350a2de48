#pragma once
// The contacts page's access to the phone book and the cloud directory: rows
// for a search key in letter-bucket order, the card record of a row, and
// adding, changing and deleting local contacts with a message for each
// refusal.
#include <QList>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

#include "TalkDataDef.h"
#include "ZRCallDataEntity.h"

struct ZRContactDataEntity
{
    ZRMarkedText name;
    ZRMarkedText number;
    bool hasChineseCharacter = false;
    std::shared_ptr<IPhoneBookData> context;
    int numberCount = 0;
};

// The record a contact card shows and the edit form opens with (by value).
struct ZRContactProfileDataEntity
{
    QString name;
    QStringList arrayNumbers;
    std::shared_ptr<IPhoneBookData> context;
    bool isCloud = false;
};

// The outcome of a change: done, or refused with the text to show.
struct ZRContactChange
{
    bool ok = false;
    QString errorText;
};

class ZRContactDataSource
{
public:
    static QList<ZRContactDataEntity> searchContactWithKey(const QString& key, bool isShowCloud);
    // The list's rows for the key, in the same order: each row's record is
    // the hit, its contact the stored contact, its number the hit's. Runs on
    // any thread; poundFirst is the store's setting as poundFirst() reads it
    // (on the main thread). Polls cancelled() between rows and gives no rows
    // once it is true.
    static QList<ZRCallDataEntity> contactRowsWithKey(const QString& key, bool isShowCloud, bool poundFirst,
                                                      const std::function<bool()>& cancelled = {});
    // The store's "bContactPoundFirst" setting: "#" names before the letters.
    static bool poundFirst();
    // The contact behind a row of contactRowsWithKey (its numbers read from
    // the store).
    static ZRContactDataEntity contactOfRow(const ZRCallDataEntity& row);
    // How many numbers the row's contact has.
    static int numberCountOf(const ZRCallDataEntity& row);
    static ZRContactProfileDataEntity getProfileDetailInfoWithRecord(const ZRContactDataEntity& entity, bool isShowCloud);
    // fields: the name, then the numbers.
    static ZRContactChange saveContactDetailInfo(const QStringList& fields, bool fromCallLog = false);
    static ZRContactChange updateContactDetailInfo(const QStringList& fields, const std::shared_ptr<IPhoneBookData>& context);
    static ZRContactChange deleteContactWithDetailInfo(const ZRContactProfileDataEntity& record);
    static bool checkCloudAccountIfLogin();
    // The stored contact of form fields: each trimmed, empty ones skipped,
    // field 0 the name.
    // ideographicStopAsDot: numbers taken from the call log have every
    // U+3002 turned into ".".
    static std::shared_ptr<IDataContact> getContactData(const QStringList& fields, bool ideographicStopAsDot = false);
    // The text of a phone book error code: 1 "Contact Existed!", 2 "Contacts Full!".
    static QString errorTextOfCode(int code);
};

// Phone book record kinds of search results.
inline constexpr int kPhoneBookLocalContact = 4;
inline constexpr int kPhoneBookCloudContact = 16;
