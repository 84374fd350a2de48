#pragma once
// The call's statistics panel: the far end's name and number, then grids of
// receive and send values for the call's streams (video, shared content and
// audio for a video call, audio alone for an audio call), the total bit
// rates, the protocol and the far end's device. Values are read from the
// core's statistics record by field name and refreshed every second; the
// panel closes itself when the pointer leaves it, and its refresh stops with
// it. Peer texts are shown as plain text.
#include "Assembly.h"
#include "ZRCallBridge.h"
#include "ui/view_controller.h"

#include <QAbstractButton>
#include <QLabel>
#include <QPointer>
#include <QStringList>
#include <QTimer>

#include <functional>
#include <memory>
#include <optional>

class TalkStatistics;
class QLabel;
class ZRTalkeInfoRow;
class QAbstractButton;

// The text of a statistics field ("m_strVideoFrameRateRecv"); none when the
// record has no such field or no value in it.
std::optional<QString> talkStatisticsField(const TalkStatistics& stats, const QString& fieldName);
// Whether the record carries a field of that name.
bool isTalkStatisticsField(const QString& fieldName);

class ZRTalkInfoVC final : public ui::ViewController, public TalkInfoPanel
{
public:
    ~ZRTalkInfoVC() override;
    static const QStringList& gridTitles(const QString& section);

    void setCallInfo(int iCallID, qint64 callType) override;
    void setMissBlock(std::function<void()> block) override { m_missBlock = std::move(block); }

    void showTalkInfoView();
    // One refresh from the core's record (the timer calls it every second).
    void refresh();
    bool isRefreshing() const { return m_timer && m_timer->isActive(); }
    // The table: one row view per table row, top to bottom.
    QWidget* listView() const { return m_listView; }
    QList<ZRTalkeInfoRow*> rows() const;
    // The row whose header shows that title, or none.
    ZRTalkeInfoRow* rowTitled(const QString& title) const;
    QLabel* titleKeyLabel() const { return m_titleKeyLabel; }
    // A video call's two pages: 0 video (totals, video, protocol, device),
    // 1 audio (audio and shared content); an audio call has one page.
    void clickInfoBtn(int tag);
    int talkinfoShowType() const { return m_talkinfoShowType; }
    QAbstractButton* videoInfoBtn() const { return m_videoInfoBtn; }
    QAbstractButton* audioInfoBtn() const { return m_audioInfoBtn; }
    // The far end's name as the title shows it: 20 characters at most, then "...".
    static QString shortName(const QString& name);
    // The pointer left the panel: it closes.
    void mouseOutView();

protected:
    QWidget* loadView() override;
    void viewDidLoad() override;

private:
    void addSection(const QString& section, const TalkStatistics* stats);
    void clearRows();

    int m_iCallID = 0;
    ZRCallType m_callType = ZRCallType::None;
    std::function<void()> m_missBlock;
    QPointer<QTimer> m_timer;
    QPointer<QWidget> m_listView;
    QPointer<QLabel> m_titleKeyLabel;
    QPointer<QAbstractButton> m_videoInfoBtn;
    QPointer<QAbstractButton> m_audioInfoBtn;
    int m_talkinfoShowType = 0;
    void addTotals(const TalkStatistics* stats);
    void addOneLine(const QString& title, const QString& value);
    void updatePageButtons();
};
