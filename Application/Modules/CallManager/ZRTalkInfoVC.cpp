#include "ZRTalkInfoVC.h"
#include "AppLanguageManager.h"
#include "UiText.h"
#include "ZRTalkInfoGrid.h"
#include <QIcon>
#include <QHBoxLayout>
#include <QToolButton>
#include <QTextBoundaryFinder>
#include "AssetCatalog.h"
#include "ZRTalkSessionData.h"
#include "ZRCallWindowHooks.h"

#include "TalkDataDef.h"
#include "ZRCallBridge.h"

#include <QEvent>
#include <QLabel>
#include <QVBoxLayout>

#include <map>

namespace
{
using Getter = bridgeText (TalkStatistics::*)() const;

const std::map<QString, Getter>& fieldTable()
{
#define FIELD(name) {QStringLiteral(#name), &TalkStatistics::name}
    static const std::map<QString, Getter> table = {
        FIELD(m_strName), FIELD(m_strNumber), FIELD(m_strProtocol), FIELD(m_strUserAgent),
        FIELD(m_strVideoResolutionSend), FIELD(m_strVideoCodecSend), FIELD(m_strVideoBandwidthSend),
        FIELD(m_strVideoFrameRateSend), FIELD(m_strVideoJitterSend), FIELD(m_strVideoTotalLostSend),
        FIELD(m_strVideoLostPercentSend), FIELD(m_strVideoResolutionRecv), FIELD(m_strVideoCodecRecv),
        FIELD(m_strVideoBandwidthRecv), FIELD(m_strVideoFrameRateRecv), FIELD(m_strVideoJitterRecv),
        FIELD(m_strVideoTotalLostRecv), FIELD(m_strVideoLostPercentRecv), FIELD(m_strShareResolutionRecv),
        FIELD(m_strShareCodecRecv), FIELD(m_strShareBandwidthRecv), FIELD(m_strShareFrameRateRecv),
        FIELD(m_strShareResolutionSend), FIELD(m_strShareCodecSend), FIELD(m_strShareBandwidthSend),
        FIELD(m_strShareFrameRateSend), FIELD(m_strAudioCodecSend), FIELD(m_strAudioBandwidthSend),
        FIELD(m_strAudioSampleRateSend), FIELD(m_strAudioJitterSend), FIELD(m_strAudioTotalLostSend),
        FIELD(m_strAudioLostPercentSend), FIELD(m_strAudioCodecRecv), FIELD(m_strAudioBandwidthRecv),
        FIELD(m_strAudioSampleRateRecv), FIELD(m_strAudioJitterRecv), FIELD(m_strAudioTotalLostRecv),
        FIELD(m_strAudioLostPercentRecv), FIELD(m_strTotalBandwidthSend), FIELD(m_strTotalBandwidthRecv),
    };
#undef FIELD
    return table;
}

// The panel's view: it hears the pointer leave.
class TalkInfoView final : public QWidget
{
public:
    std::function<void()> onLeave;
    std::function<void()> onShow;

protected:
    void leaveEvent(QEvent*) override
    {
        if (onLeave)
            onLeave();
    }
    // Shown by whoever hosts it (the call view or the share bar's window):
    // the figures come at once and then every second.
    void showEvent(QShowEvent*) override
    {
        if (onShow)
            onShow();
    }
};
} // namespace

bool isTalkStatisticsField(const QString& fieldName)
{
    return fieldTable().count(fieldName) != 0;
}

std::optional<QString> talkStatisticsField(const TalkStatistics& stats, const QString& fieldName)
{
    const auto it = fieldTable().find(fieldName);
    if (it == fieldTable().end())
        return std::nullopt;
    const bridgeText value = (stats.*(it->second))();
    if (!value)
        return std::nullopt;
    const QString text = QString::fromStdString(*value);
    // A stream without a picture yet has no size: nothing, not "0*0".
    if (fieldName.contains(QLatin1String("Resolution")))
    {
        const QStringList sides = text.split(QLatin1Char('*'));
        if (sides.size() == 2 && (sides[0].trimmed().toInt() <= 0 || sides[1].trimmed().toInt() <= 0))
            return std::nullopt;
    }
    return text;
}

const QStringList& ZRTalkInfoVC::gridTitles(const QString& section)
{
    static const std::map<QString, QStringList> titles = {
        {QStringLiteral("head"),
         {QStringLiteral(UI_TEXT_KEY("Total Bandwidth")), QStringLiteral(UI_TEXT_KEY("Recv")),
          QStringLiteral(UI_TEXT_KEY("Send"))}},
        {QStringLiteral(UI_TEXT_KEY("Video")),
         {QStringLiteral(UI_TEXT_KEY("Resolution")), QStringLiteral(UI_TEXT_KEY("Codec")),
          QStringLiteral(UI_TEXT_KEY("Bandwidth")), QStringLiteral(UI_TEXT_KEY("Frame Rate")),
          QStringLiteral(UI_TEXT_KEY("Jitter")), QStringLiteral(UI_TEXT_KEY("Total Lost")),
          QStringLiteral(UI_TEXT_KEY("Lost Percent"))}},
        {QStringLiteral(UI_TEXT_KEY("Audio")),
         {QStringLiteral(UI_TEXT_KEY("Codec")), QStringLiteral(UI_TEXT_KEY("Bandwidth")),
          QStringLiteral(UI_TEXT_KEY("Sample Rate")), QStringLiteral(UI_TEXT_KEY("Jitter")),
          QStringLiteral(UI_TEXT_KEY("Total Lost")), QStringLiteral(UI_TEXT_KEY("Lost Percent"))}},
        {QStringLiteral(UI_TEXT_KEY("Share")),
         {QStringLiteral(UI_TEXT_KEY("Resolution")), QStringLiteral(UI_TEXT_KEY("Codec")),
          QStringLiteral(UI_TEXT_KEY("Bandwidth")), QStringLiteral(UI_TEXT_KEY("Frame Rate"))}},
    };
    static const QStringList none;
    const auto it = titles.find(section);
    return it == titles.end() ? none : it->second;
}

ZRTalkInfoVC::~ZRTalkInfoVC()
{
    // The view goes with the panel, even when it sits in the call view.
    if (isViewLoaded())
        delete view();
}

void ZRTalkInfoVC::setCallInfo(int iCallID, qint64 callType)
{
    m_iCallID = iCallID;
    m_callType = ZRCallType(callType);
    // A video call starts on its video page; an audio call has its one page.
    if (m_callType == ZRCallType::Video)
        m_talkinfoShowType = 0;
    else if (m_callType == ZRCallType::Audio)
        m_talkinfoShowType = 1;
    if (isViewLoaded())
        updatePageButtons();
}

QString ZRTalkInfoVC::shortName(const QString& name)
{
    // Counted in whole characters, never cutting one in two.
    QTextBoundaryFinder graphemes(QTextBoundaryFinder::Grapheme, name);
    int count = 0;
    while (graphemes.toNextBoundary() != -1)
        if (++count == 20)
        {
            const int end = graphemes.position();
            return end < name.size() ? name.left(end) + QStringLiteral("...") : name;
        }
    return name;
}

void ZRTalkInfoVC::updatePageButtons()
{
    const bool video = m_callType == ZRCallType::Video;
    if (m_videoInfoBtn && m_audioInfoBtn)
    {
        m_videoInfoBtn->setVisible(video);
        m_audioInfoBtn->setVisible(video);
        m_videoInfoBtn->setIcon(QIcon(
            AssetCatalog::imageNamed(m_talkinfoShowType == 0 ? QStringLiteral("btn_call_talkinfo_sel")
                                                             : QStringLiteral("btn_call_talkinfo_nor"))));
        m_audioInfoBtn->setIcon(QIcon(
            AssetCatalog::imageNamed(m_talkinfoShowType == 1 ? QStringLiteral("btn_call_talkinfo_sel")
                                                             : QStringLiteral("btn_call_talkinfo_nor"))));
    }
    if (m_callType == ZRCallType::Video)
        view()->resize(680, 360);
    else if (m_callType == ZRCallType::Audio)
        view()->resize(680, 330);
}

void ZRTalkInfoVC::clickInfoBtn(int tag)
{
    if (m_callType != ZRCallType::Video)
        return;
    m_talkinfoShowType = tag == 1 ? 1 : 0;
    updatePageButtons();
    refresh();
}

QWidget* ZRTalkInfoVC::loadView()
{
    auto* v = new TalkInfoView;
    v->setObjectName(QStringLiteral("ZRTalkInfoVC"));
    v->onLeave = [this] { mouseOutView(); };
    v->onShow = [this] {
        refresh();
        if (m_timer)
            m_timer->start();
    };
    return v;
}

void ZRTalkInfoVC::viewDidLoad()
{
    // A 30-point title band, the rows, a 30-point band for the page buttons.
    auto* layout = new QVBoxLayout(view());
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    m_titleKeyLabel = new QLabel(view());
    m_titleKeyLabel->setTextFormat(Qt::PlainText);
    m_titleKeyLabel->setFixedHeight(30);
    m_titleKeyLabel->setIndent(10);
    layout->addWidget(m_titleKeyLabel);
    m_listView = new QWidget(view());
    m_listView->setObjectName(QStringLiteral("talkInfoRows"));
    auto* rows = new QVBoxLayout(m_listView);
    rows->setContentsMargins(0, 0, 0, 0);
    rows->setSpacing(0);
    rows->addStretch(1);
    layout->addWidget(m_listView, 1);
    auto* pages = new QHBoxLayout;
    pages->addStretch();
    for (int tag = 0; tag < 2; ++tag)
    {
        auto* button = new QToolButton(view());
        button->setAutoRaise(true);
        button->setIconSize(QSize(20, 20));
        button->setFixedSize(20, 20);
        uiText::setAccessibleName(button, tag == 0 ? QStringLiteral(UI_TEXT_KEY("Video statistics"))
                                                   : QStringLiteral(UI_TEXT_KEY("Audio statistics")));
        QObject::connect(button, &QAbstractButton::clicked, view(), [this, tag] { clickInfoBtn(tag); });
        pages->addWidget(button);
        (tag == 0 ? m_videoInfoBtn : m_audioInfoBtn) = button;
    }
    pages->setSpacing(10);
    pages->addStretch();
    auto* footer = new QWidget(view());
    footer->setFixedHeight(30);
    footer->setLayout(pages);
    layout->addWidget(footer);
    view()->resize(680, 360);
    updatePageButtons();
    auto* timer = new QTimer(view());
    timer->setInterval(1000);
    QObject::connect(timer, &QTimer::timeout, view(), [this] { refresh(); });
    m_timer = timer;
}

void ZRTalkInfoVC::showTalkInfoView()
{
    view()->show(); // the show starts the refresh
}

namespace
{
ZRTalkeInfoRow* newRow(QWidget* list)
{
    auto* row = new ZRTalkeInfoRow(list);
    auto* column = static_cast<QVBoxLayout*>(list->layout());
    column->insertWidget(column->count() - 1, row); // above the closing stretch
    row->show();
    return row;
}

QFont cellFont(const QWidget* w, bool bold)
{
    QFont f = w->font();
    f.setPixelSize(14);
    f.setBold(bold);
    return f;
}
} // namespace

QList<ZRTalkeInfoRow*> ZRTalkInfoVC::rows() const
{
    QList<ZRTalkeInfoRow*> list;
    if (!m_listView)
        return list;
    auto* column = m_listView->layout();
    for (int i = 0; i < column->count(); ++i)
        if (auto* row = dynamic_cast<ZRTalkeInfoRow*>(column->itemAt(i)->widget()))
            list.append(row);
    return list;
}

ZRTalkeInfoRow* ZRTalkInfoVC::rowTitled(const QString& title) const
{
    for (ZRTalkeInfoRow* row : rows())
        if (row->headCell() && row->headCell()->titleLabel()->text() == title)
            return row;
    return nullptr;
}

void ZRTalkInfoVC::clearRows()
{
    for (ZRTalkeInfoRow* row : rows())
        delete row;
}

void ZRTalkInfoVC::addSection(const QString& section, const TalkStatistics* stats)
{
    const QStringList& titles = gridTitles(section);
    ZRTalkeInfoRow* row = newRow(m_listView);
    row->setInnerGridForColumn(3, int(titles.size()), cellFont(row, false), Qt::transparent);
    // The cells find their fields by the section's key; the head then shows
    // it in the interface's language.
    row->headCell()->titleLabel()->setText(section);
    row->updateVideoCellinfo(titles, stats);
    row->headCell()->titleLabel()->setText(_getLocalizeSting(section));
}

void ZRTalkInfoVC::addTotals(const TalkStatistics* s)
{
    ZRTalkeInfoRow* row = newRow(m_listView);
    row->borderTop = true;
    row->setInnerGridForColumn(3, 1, cellFont(row, true), QColor(0xf0, 0xf0, 0xf0));
    row->updateHeaderCellinfo(gridTitles(QStringLiteral("head")), s);
}

void ZRTalkInfoVC::addOneLine(const QString& title, const QString& value)
{
    ZRTalkeInfoRow* row = newRow(m_listView);
    row->setInnerGridForColumn(1, 1, cellFont(row, false), Qt::transparent);
    row->updateOneGridCellWithString(_getLocalizeSting(title), value);
}

void ZRTalkInfoVC::refresh()
{
    const std::shared_ptr<TalkStatistics> stats = ZRCallBridge::shared().getCallStatistics(m_iCallID);
    // No record (core not ready, call gone): what is shown stays.
    if (!stats)
        return;
    const TalkStatistics* s = stats.get();
    auto text = [s](const char* field)
    {
        const std::optional<QString> v = talkStatisticsField(*s, QString::fromLatin1(field));
        return v ? *v : QString();
    };
    // The far end: the phone book's name, else the name the call carries.
    const ZRTalkSessionData talk(ZRCallBridge::shared().getCallData(m_iCallID));
    QString name;
    if (const auto& search = ZR_REQUIRED_CALL_HOOK(ZRCallWindowHooks::shared(), searchContactNameByNumber);
        search && !talk.remoteUserName.isEmpty())
        name = search(talk.remoteUserName, talk.onCloudAccount());
    if (name.isEmpty())
        name = talk.remoteDisplayName;
    m_titleKeyLabel->setText(_getLocalizeSting(QStringLiteral("Name:%1                       IP/Number:%2"))
                                 .arg(shortName(name), text("m_strNumber")));
    clearRows();
    if (m_callType == ZRCallType::Video && m_talkinfoShowType == 1)
    {
        addSection(QStringLiteral("Audio"), s);
        addSection(QStringLiteral("Share"), s);
        return;
    }
    if (m_callType != ZRCallType::Video && m_callType != ZRCallType::Audio)
        return;
    addTotals(s);
    addSection(m_callType == ZRCallType::Video ? QStringLiteral("Video") : QStringLiteral("Audio"), s);
    addOneLine(QStringLiteral(UI_TEXT_KEY("Protocol")), text("m_strProtocol"));
    addOneLine(QStringLiteral(UI_TEXT_KEY("Device Info")), text("m_strUserAgent"));
}

void ZRTalkInfoVC::mouseOutView()
{
    if (m_timer)
        m_timer->stop();
    view()->hide();
    if (m_missBlock)
        m_missBlock();
}
