#pragma once
// The dial-type chooser bar: its title is the chosen dial type ("Auto",
// "Cloud", "SIP/H.323"), picked from a drop-down list that announces its
// opening and closing.
#include <QLabel>
#include <QWidget>

class QComboBox;

class ZRAccountChooseView : public QWidget
{
    Q_OBJECT
public:
    explicit ZRAccountChooseView(QWidget* parent = nullptr);
    // The chosen dial type's text.
    QString title() const;
    void chooseTitle(const QString& title);
    QComboBox* list() const { return m_list; }

private:
    QComboBox* m_list;
};

// The dial type of a chooser title: "Auto" 0, "Cloud" 1, "SIP/H.323" 2, else 0.
int dialTypeOfTitle(const QString& title);
