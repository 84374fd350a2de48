#include "ApplicationModule.h"

#include "AppTheme.h"

#include <QCheckBox>
#include <QComboBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QTableWidget>

namespace
{
// The thin face of the user interface, from the Noto family.
QFont thinFont(int pixelSize)
{
    QFont font(QStringLiteral("Noto Sans"));
    font.setWeight(QFont::Light);
    font.setPixelSize(pixelSize);
    return font;
}
} // namespace

void ApplicationModule::configure(ui::Injector& injector)
{
    injector.bindShared<AppDependencies>([] { return std::make_shared<AppDependencies>(); },
                                         ui::Injector::Scope::singleton);
    injector.bindFactory<QWidget>([] { return new QWidget; });
    injector.bindFactory<QPushButton>([] {
        auto* button = new QPushButton;
        button->setFlat(true);
        return button;
    });
    injector.bindFactory<QWidget>(
        [] {
            auto* line = new QWidget;
            line->setAttribute(Qt::WA_StyledBackground);
            AppTheme::setStyles(line, {QStringLiteral("hairline")});
            line->setFixedWidth(1);
            return line;
        },
        QStringLiteral("HorizontalLine"));
    injector.bindFactory<QLineEdit>([] {
        auto* field = new QLineEdit;
        field->setAttribute(Qt::WA_MacShowFocusRect, false);
        return field;
    });
    injector.bindFactory<QLabel>(
        [] {
            auto* label = new QLabel;
            label->setTextFormat(Qt::PlainText); // labels show peer and file text: never rich text
            label->setFont(thinFont(16));
            AppTheme::setStyles(label, {QStringLiteral("text"), QStringLiteral("clear")});
            return label;
        },
        QStringLiteral("Label"));
    injector.bindFactory<QComboBox>(
        [] {
            auto* box = new QComboBox;
            box->setEditable(false);
            box->setFont(thinFont(14));
            box->setStyleSheet(QStringLiteral("color: #3a3a3a;"));
            return box;
        },
        QStringLiteral("ComboBox"));
    injector.bindFactory<QScrollArea>([] {
        auto* area = new QScrollArea;
        area->setFrameShape(QFrame::NoFrame);
        area->setStyleSheet(QStringLiteral("background: transparent;"));
        return area;
    });
    injector.bindFactory<QTableWidget>(
        [] {
            auto* table = new QTableWidget(0, 1);
            table->verticalHeader()->setDefaultSectionSize(54);
            table->verticalHeader()->hide();
            table->horizontalHeader()->hide();
            table->setShowGrid(false);
            table->setColumnWidth(0, 240);
            table->setEditTriggers(QAbstractItemView::NoEditTriggers);
            table->setStyleSheet(QStringLiteral("background: transparent;"));
            return table;
        },
        QStringLiteral("ListView"));
    injector.bindFactory<QCheckBox>([] { return new QCheckBox; }, QStringLiteral("CheckBox"));
}

void ApplicationModule::registerModule()
{
    ui::Injector::registerModule(std::make_unique<ApplicationModule>());
}
