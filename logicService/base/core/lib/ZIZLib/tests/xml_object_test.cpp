// XML trees: handles, tree changes, searches, attributes, options, copies.
#include <gtest/gtest.h>

#include "ZIZXmlObject.h"
#include "zizlib_test_util.h"


TEST(XmlObject, EmptyHandleAnswersNothing)
{
    chXmlElement empty;
    EXPECT_EQ(empty.type(), 0);
    EXPECT_EQ(empty.tagName(), nullptr);
    EXPECT_FALSE(empty.hasChildren());
    EXPECT_FALSE(empty.getChild().hasData());
    EXPECT_EQ(empty.GetAttributeCount(), 0);
    EXPECT_EQ(empty.FindAttributeValue("a"), nullptr);
    EXPECT_FALSE(empty.FindChildElement("a").hasData());
    EXPECT_EQ(str(empty.GetOption("a", "def")), "def");
    EXPECT_FALSE(chXmlElement(chXmlObject(XT_TEXT, "t")).hasData());
}

TEST(XmlObject, BuildingIntoAnEmptyHandleMakesADocument)
{
    chXmlObject root;
    chXmlObject child = root.AddChildElement("a");
    EXPECT_EQ(root.type(), XT_DOCUMENT);
    EXPECT_EQ(child.getLevel(), 0);
    EXPECT_EQ(child.AddChildElement("b").getLevel(), 1);
    EXPECT_EQ(root.getLevel(), -1);
}

TEST(XmlObject, HeldChildSurvivesItsTreeAndMoves)
{
    chXmlElement kept;
    {
        chXmlDocument doc;
        chXmlElement a = doc.AddChildElement("a");
        kept = a.AddChildElement("b");
        kept.AddChildElement("c");
    }
    EXPECT_FALSE(kept.getParent().hasData());
    EXPECT_TRUE(kept.FindChildElement("c").hasData());
    chXmlDocument other;
    other.AddChildObject(kept);
    EXPECT_EQ(kept.getLevel(), 0);
    other.RemoveChildObject(kept);
    EXPECT_EQ(kept.nodeData()->m_nReferenceCount, 1);
    EXPECT_FALSE(other.hasChildren());
}

TEST(XmlObjectDeath, Misuse)
{
    chXmlDocument doc;
    doc.AddChildElement("a");
    chXmlElement stranger("s");
    EXPECT_DEATH(doc.RemoveChildObject(stranger), "pChildNode->m_pParent == m_pNodeData");
    chXmlElement a = doc.FindChildElement("a");
    chXmlDocument other;
    EXPECT_DEATH(other.AddChildObject(a), "pChildNode->m_pParent == NULL");
    EXPECT_DEATH(chXmlObject(9, "x"), "FALSE");
    chXmlElement opt("o");
    opt.AddChildElement("v").AddChildElement("inner");
    EXPECT_DEATH(opt.SetOption("v", "1"), "objOption.type\\(\\) == XT_TEXT");
}

TEST(XmlObject, SearchesAreCaseSensitive)
{
    chXmlElement e("root");
    e.AddChildElement("Item").SetAttributeValue("id", "1");
    chXmlElement second = e.AddChildElement("item");
    second.SetAttributeValue("id", "2");
    EXPECT_EQ(e.FindChildElement("item").nodeData(), second.nodeData());
    EXPECT_EQ(e.FindChildAttribute("id", "2").nodeData(), second.nodeData());
    EXPECT_FALSE(e.FindChildAttribute("ID", "2").hasData());
    EXPECT_EQ(str(second.GetAttributeValue("Id", "d")), "d");
    EXPECT_EQ(e.getChildElement().FindNextAttribute("id", "2").nodeData(), second.nodeData());
}

TEST(XmlObject, AttributesKeepTheirPlace)
{
    chXmlElement e("e");
    EXPECT_TRUE(e.SetAttributeValue("a", "1"));
    EXPECT_TRUE(e.SetAttributeValue("b", "2"));
    EXPECT_FALSE(e.SetAttributeValue("a", "1"));
    EXPECT_TRUE(e.SetAttributeValue("a", "3"));
    EXPECT_EQ(str(e.ExportAttributes()), " a=\"3\" b=\"2\"");
    e.FastRemoveAttributeValue(e.FindAttributeValue("a"));
    EXPECT_EQ(str(e.ExportAttributes()), " b=\"2\"");
}

TEST(XmlObject, Options)
{
    chXmlElement e("e");
    e.AddChildElement("empty");
    e.AddChildElement("nested").AddChildElement("x");
    EXPECT_TRUE(e.SetOption("n", "7"));
    EXPECT_FALSE(e.SetOption("n", "7"));
    EXPECT_EQ(str(e.GetOption("n", "d")), "7");
    EXPECT_EQ(str(e.GetOption("empty", "d")), "d");
    EXPECT_EQ(str(e.GetOption("nested", "d")), "d");
    EXPECT_EQ(str(e.GetOption("missing", "d")), "d");
    // An option saved empty comes back without a text node; setting it again works.
    EXPECT_FALSE(e.SetOption("empty", ""));
    EXPECT_TRUE(e.SetOption("empty", "v"));
    EXPECT_EQ(str(e.GetOption("empty", "d")), "v");
}

TEST(XmlObject, CloneSharesNothing)
{
    chXmlDocument doc;
    doc.AddChildObject(XT_DECLARATION, "xml");
    chXmlElement a = doc.AddChildElement("a");
    a.SetAttributeValue("x", "1");
    a.SetAttributeValue("y", "2");
    a.SetOption("o", "t");
    chXmlObject copy = doc.clone();
    EXPECT_EQ(str(copy.ExportToText(false)), str(doc.ExportToText(false)));
    a.SetAttributeValue("x", "9");
    EXPECT_NE(str(copy.ExportToText(false)), str(doc.ExportToText(false)));
    EXPECT_EQ(copy.type(), XT_DOCUMENT);
}
