// The contact form: its row arithmetic, adding and deleting number rows, and
// validation of trimmed texts.
#include <gtest/gtest.h>

#include <QCoreApplication>

#include "ZRContactForm.h"

TEST(ContactForm, HeightTable)
{
    const struct
    {
        int rows, height;
    } cases[] = {{2, 310}, {3, 375}, {4, 396}, {5, 461}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.rows);
        EXPECT_EQ(zrContactFormHeight(c.rows), c.height);
    }
}

TEST(ContactForm, AddAndDeleteRowsKeepTextsAndButtons)
{
    ZRContactForm form(ZRContactForm::Kind::New, {});
    EXPECT_EQ(form.rowCount(), 2);
    EXPECT_EQ(form.height(), 310);
    ASSERT_NE(form.addBtn(), nullptr);
    EXPECT_FALSE(form.deleteBtn(1)->isVisibleTo(&form)) << "the last number row cannot go";
    form.field(0)->setText("Amy");
    form.field(1)->setText("111");
    form.addBtn()->click();
    form.field(2)->setText("222");
    form.addBtn()->click();
    EXPECT_EQ(form.rowCount(), 4);
    EXPECT_EQ(form.height(), 396);
    EXPECT_EQ(form.addBtn(), nullptr) << "at most three numbers through the add button";
    form.field(3)->setText("333");
    form.deleteBtn(1)->click();
    EXPECT_EQ(form.rowCount(), 3);
    EXPECT_EQ(form.height(), 375);
    EXPECT_EQ(form.componetData(), (QStringList{"Amy", "222", "333"}));
}

TEST(ContactForm, BlankNameOrNumbersRefused)
{
    const struct
    {
        QStringList fields;
        bool valid;
        int promptRow;
        const char* prompt;
    } cases[] = {
        {{"   ", "123"}, false, 0, "Name cannot empty!"},
        {{"Amy", "  "}, false, 1, "Number cannot empty!"},
        {{"Amy", "", " 5 "}, true, -1, ""},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.fields.join('|').toStdString());
        ZRContactForm form(ZRContactForm::Kind::Edit, c.fields);
        QStringList saved;
        form.onSave = [&](const QStringList& f) { saved = f; };
        form.saveBtn()->click();
        EXPECT_EQ(!saved.isEmpty(), c.valid);
        if (c.promptRow >= 0)
        {
            EXPECT_EQ(form.prompt(c.promptRow)->text(), c.prompt);
        }
    }
}

// The editor's small buttons in the program's colours: the remove button a
// red ring with its minus, the add button a green outline, the close cross
// grey rather than the platform's black on grey.
TEST(ContactForm, ButtonsAreDrawnInTheProgramsColours)
{
    ZRContactForm form(ZRContactForm::Kind::New, {"Amy", "111", "222"});
    form.show();
    auto count = [](QWidget* w, auto test) {
        const QImage image = w->grab().toImage();
        int n = 0;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
                n += qAlpha(image.pixel(x, y)) > 200 && test(image.pixel(x, y));
        return n;
    };
    ASSERT_TRUE(form.deleteBtn(1)->isVisibleTo(&form));
    EXPECT_GT(count(form.deleteBtn(1), [](QRgb p) { return qRed(p) > 180 && qGreen(p) < 110 && qBlue(p) < 110; }), 10)
        << "the red ring";
    ASSERT_NE(form.addBtn(), nullptr);
    EXPECT_GT(count(form.addBtn(), [](QRgb p) { return qGreen(p) > qRed(p) + 60 && qGreen(p) > qBlue(p) + 10; }), 10)
        << "the green outline";
    EXPECT_EQ(count(form.closeBtn(), [](QRgb p) { return qGray(p) < 90; }), 0) << "the cross in grey";
    EXPECT_GT(count(form.closeBtn(), [](QRgb p) { return qGray(p) < 200; }), 3) << "the cross is drawn";
    if (qEnvironmentVariableIsSet("GRAB_DIR"))
    {
        EXPECT_TRUE(form.grab().save(qEnvironmentVariable("GRAB_DIR") + "/contact-editor-buttons.png"));
    }
}

// A caption too long for its column (a translation) goes on to a second and
// third line beside its field and under it, shown whole; the fields keep
// their width and column and the form its size.
TEST(ContactForm, ALongCaptionWrapsInsteadOfBeingCut)
{
    ZRContactForm form(ZRContactForm::Kind::New, {"Amy", "111"});
    form.show();
    QLabel* caption = nullptr;
    for (QLabel* label : form.findChildren<QLabel*>())
        if (label->buddy() == form.field(0))
            caption = label;
    ASSERT_NE(caption, nullptr);
    const QRect field = form.field(0)->geometry();
    const int oneLine = caption->height();
    caption->setText("Name of the contact");
    // The layouts follow the new text as they do when shown.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    EXPECT_GT(caption->height(), oneLine) << "on more lines";
    EXPECT_GE(caption->height(), caption->heightForWidth(caption->width())) << "shown whole";
    EXPECT_LE(caption->geometry().right(), field.left()) << "beside the field";
    EXPECT_EQ(form.field(0)->geometry().left(), field.left());
    EXPECT_EQ(form.field(0)->width(), field.width());
    EXPECT_EQ(form.height(), 310) << "the form keeps its size";
}
