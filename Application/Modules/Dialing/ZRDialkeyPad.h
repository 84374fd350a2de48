#pragma once
// The twelve-key pad: keys in the order of numberTable, each key's tag its
// index; clicks are reported to the delegate.
#include <QAbstractButton>
#include <QList>
#include <QStringList>
#include <QWidget>

#include "ui/delegate.h"

// "1,2,3,4,5,6,7,8,9,.,0,#"
extern const char* const numberTable;
// numberTable split at ",".
const QStringList& dialKeyTexts();
// ",ABC,DEF,GHI,JKL,MNO,PQRS,TUV,WXYZ,,,": the letter group of each key.
extern const char* const keyTable;
const QStringList& dialKeyLetters();

class ZRDialKey : public QAbstractButton
{
    Q_OBJECT
public:
    ZRDialKey(int tag, const QString& text, QWidget* parent = nullptr);
    int tag() const { return m_tag; }
    bool highlighted() const { return m_highlighted; }
    void setHighlighted(bool on);
    QSize sizeHint() const override { return {64, 52}; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    int m_tag;
    bool m_highlighted = false;
};

class ZRDialkeyPad;
class DialkeyPadDelegate : public ui::Delegate
{
public:
    virtual ~DialkeyPadDelegate() = default;
    virtual void dailKeyPad(ZRDialkeyPad* pad, ZRDialKey* item) = 0;
};

class ZRDialkeyPad : public QWidget
{
    Q_OBJECT
public:
    explicit ZRDialkeyPad(QWidget* parent = nullptr);
    void setDelegate(DialkeyPadDelegate* delegate) { m_delegate = delegate; }
    const QList<ZRDialKey*>& dialKeyArray() const { return m_keys; }

private:
    ui::DelegatePtr<DialkeyPadDelegate> m_delegate;
    QList<ZRDialKey*> m_keys;
};
