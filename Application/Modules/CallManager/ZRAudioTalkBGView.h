#pragma once
// The picture of an audio-only talk: a background filling the call area, a
// person icon in the middle and, top left, a half-transparent box with the
// far end's name (plain text, cut at the end when it is wider than 800).
// No buttons, no events. Main thread only.
#include <QLabel>
#include <QWidget>

class ZRAudioTalkBGView final : public QWidget
{
public:
    static constexpr int kMaxBoxWidth = 800;
    static constexpr int kBoxHeight = 30;
    static constexpr int kBoxTop = 12;
    static constexpr int kBoxLeft = 16;

    explicit ZRAudioTalkBGView(QWidget* parent = nullptr);

    // Shows the name box sized to the text; an empty text changes nothing.
    void setNameAndAddress(const QString& name);
    // The width and height the text takes on one line in the font.
    static QSize inputTextSize(const QString& text, const QFont& font);
    // The name box's width for a measured text width.
    static int boxWidthForTextWidth(int textWidth);

    QWidget* textView() const { return m_textView; }
    QLabel* ipAddressView() const { return m_ipAddressView; }
    QLabel* iconView() const { return m_iconView; }

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void placeName();

    QLabel* m_bgView;
    QLabel* m_iconView;
    QWidget* m_textView;
    QLabel* m_ipAddressView;
    QString m_name;
};
