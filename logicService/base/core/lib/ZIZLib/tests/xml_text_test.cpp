// XML text form: golden round trip, escapes, faults and the export layout.
#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "ZIZXmlObject.h"
#include "small_stack.h"
#include "zizlib_test_util.h"

namespace
{
std::string roundTrip(const char* text, bool compact = false)
{
    return str(chXmlDocument::ParseDocument(chConstStringT<char>(text)).ExportToText(compact));
}
} // namespace

TEST(XmlText, GoldenRoundTrip)
{
    const char* golden = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                         "<!-- a & b < c -->\n"
                         "<book owner=\"A &amp; B\" size=\"2\">\n"
                         "  <contact id=\"1\">\n"
                         "    <name>Tom &amp; Jerry &lt;3&gt; &quot;x&quot; &apos;y&apos;</name>\n"
                         "    <phone></phone>\n"
                         "    <flag on=\"1\"/>\n"
                         "    <![CDATA[raw <&> text]]>\n"
                         "    <note>\xc3\xa9t\xc3\xa9 &amp;#65;</note>\n"
                         "  </contact>\n"
                         "</book>\n";
    EXPECT_EQ(roundTrip(golden), golden);
    EXPECT_EQ(roundTrip(roundTrip(golden).c_str()), golden);
}

TEST(XmlText, WhiteSpaceAndOddInput)
{
    EXPECT_EQ(roundTrip("<a>  x  </a>"), "<a>x</a>\n");
    EXPECT_EQ(roundTrip("<a>   </a>"), "<a></a>\n");
    EXPECT_EQ(roundTrip("<a b = \"  v  \" ></a >"), "<a b=\"v\"/>\n");
    EXPECT_EQ(roundTrip("<a b=\"1\" b=\"2\" c=\"3\"/>"), "<a b=\"2\" c=\"3\"/>\n");
    EXPECT_EQ(roundTrip("\xef\xbb\xbf<a/>"), "\xef\xbb\xbf\n<a></a>\n");
    EXPECT_EQ(roundTrip("<a>&#65; &unknown;</a>"), "<a>&amp;#65; &amp;unknown;</a>\n");
    EXPECT_EQ(roundTrip("<a/></b>trailing"), "<a></a>\n");
    EXPECT_EQ(roundTrip("<a><b>t</b></a>", true), "<a><b>t</b></a>");
    EXPECT_EQ(roundTrip("<a>&amp</a>"), "<a>&amp;amp</a>\n");
}

TEST(XmlText, FaultsGiveAnEmptyDocument)
{
    const char* faults[] = {
        "<a b='1'/>", "<a b/>",          "<a b=\"1\"c=\"2\"/>", "<a b=c=\"1\"/>", "<a></A>",
        "<a><b></a>", "<!-- open",       "<![CDATA[ open",      "<?xml",         "<a",
        "<>",         "<a x=\"1>\"></a>", "<!DOCTYPE html>",     "<a>text",       "<a b=\"1",
    };
    for (const char* text : faults)
    {
        bool bFault = false;
        chXmlDocument doc = chXmlDocument::ParseDocument(chConstStringT<char>(text), &bFault);
        EXPECT_TRUE(bFault) << text;
        EXPECT_EQ(doc.type(), XT_DOCUMENT) << text;
        EXPECT_FALSE(doc.hasChildren()) << text;
    }
    EXPECT_EQ(roundTrip("<a></ a >"), "<a></a>\n");
    EXPECT_EQ(roundTrip("<!DOCTYPE/>"), "<!DOCTYPE></!DOCTYPE>\n");
}

TEST(XmlText, ExportOfOneElementKeepsItsIndent)
{
    chXmlDocument doc = chXmlDocument::ParseDocument(chConstStringT<char>("<a><b><c>t</c><d/></b></a>"));
    chXmlElement b = doc.FindChildElement("a").FindChildElement("b");
    EXPECT_EQ(str(b.ExportToText(false)), "  <b>\n    <c>t</c>\n    <d></d>\n  </b>\n");
    EXPECT_EQ(str(b.ExportElement(true)), "<b><c>t</c><d></d></b>");
}

TEST(XmlText, EscapesAreExact)
{
    EXPECT_EQ(std::string(xmlText2XMLPhrase("a\"&'<>b").c_str()), "a&quot;&amp;&apos;&lt;&gt;b");
    chConstStringT<char> plain = xmlText2XMLPhrase("plain");
    EXPECT_EQ(std::string(plain.c_ptr(), plain.length()), "plain");
    chConstStringT<char> decoded = xmlXMLPhrase2Text("&lt;&gt;&amp;&quot;&apos;&am");
    EXPECT_EQ(std::string(decoded.c_ptr(), decoded.length()), "<>&\"'&am");
}

TEST(XmlText, ZeroByteIsAFaultNotACrash)
{
    const char text[] = "<a>x</a>\0<b/>";
    bool bFault = false;
    chXmlDocument doc = chXmlDocument::ParseDocument(chConstStringT<char>(text, (int)sizeof(text) - 1), &bFault);
    EXPECT_TRUE(bFault);
    EXPECT_FALSE(doc.hasChildren());
}

// Nesting beyond the bound is a fault, not a stack overflow, and the bound
// itself parses on a small thread stack.
TEST(XmlText, NestingDepthIsBounded)
{
    struct
    {
        int nDepth;
        bool bFault;
    } cases[] = {
        {1, false},
        {nMaxXmlElementDepth, false},
        {nMaxXmlElementDepth + 1, true},
        {20000, true},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.nDepth);
        std::string strText;
        for (int i = 0; i < c.nDepth; ++i)
            strText += "<e>";
        for (int i = 0; i < c.nDepth; ++i)
            strText += "</e>";
        bool bFault = !c.bFault;
        std::string strExport;
        runOnSmallStack([&] {
            chXmlDocument doc = chXmlDocument::ParseDocument(chConstStringT<char>(strText.c_str()), &bFault);
            strExport = str(doc.ExportToText(true));
        });
        EXPECT_EQ(bFault, c.bFault);
        if (!c.bFault)
        {
            EXPECT_EQ(strExport.find("<e>"), 0u);
        }
    }
    // Unclosed elements count as well.
    bool bFault = false;
    runOnSmallStack([&] {
        chXmlDocument::ParseDocument(chConstStringT<char>(std::string(100000, '<').c_str()), &bFault);
    });
    EXPECT_TRUE(bFault);
}

// Attributes are read through an index: a repeated name keeps its first
// place and takes the last value; different names keep their order.
TEST(XmlText, RepeatedAttributeNames)
{
    EXPECT_EQ(roundTrip("<a x=\"1\" y=\"2\" x=\"3\" X=\"4\"/>", true), "<a x=\"3\" y=\"2\" X=\"4\"/>");
    EXPECT_EQ(roundTrip("<a k=\"&lt;\" k=\"&gt;\"/>", true), "<a k=\"&gt;\"/>");
}

// A change to one node's name or attribute leaves the nodes that carried
// the same text as read.
TEST(XmlText, SharedNamesChangeOneNodeOnly)
{
    chXmlDocument doc = chXmlDocument::ParseDocument(
        chConstStringT<char>("<list><item k=\"1\">a</item><item k=\"2\">b</item></list>"));
    chXmlElement first = doc.FindChildElement("list").FindChildElement("item");
    chXmlElement second = first.FindNextElement("item");
    ASSERT_TRUE(second.hasData());
    xmlAttributeList& list = first.GetAttributeData();
    xmlAttributeList::iterator it = list.begin();
    it->key.MakeUpper();
    EXPECT_TRUE(first.SetAttributeValue("K", "9"));
    EXPECT_EQ(str(doc.ExportToText(true)), "<list><item K=\"9\">a</item><item k=\"2\">b</item></list>");
}

// Past the short in-place list, repeated names are still merged into their
// first place, in linear time.
TEST(XmlText, ManyAttributesWithRepeats)
{
    std::string strText = "<e";
    for (int i = 0; i < 40; ++i)
        strText += " a" + std::to_string(i % 25) + "=\"" + std::to_string(i) + "\"";
    strText += "/>";
    std::string strExpected = "<e";
    for (int i = 0; i < 25; ++i)
        strExpected += " a" + std::to_string(i) + "=\"" + std::to_string(i < 15 ? i + 25 : i) + "\"";
    strExpected += "/>";
    EXPECT_EQ(roundTrip(strText.c_str(), true), strExpected);
}

// Nodes of a parse outlive the document and may be released on another
// thread; each stays whole until its last handle goes.
TEST(XmlText, NodesOutliveTheirDocument)
{
    std::string strText = "<book>";
    for (int i = 0; i < 300; ++i)
        strText += "<c id=\"" + std::to_string(i) + "\"><n>name " + std::to_string(i) + "</n></c>";
    strText += "</book>";
    chXmlElement kept;
    chXmlElement other;
    {
        chXmlDocument doc = chXmlDocument::ParseDocument(chConstStringT<char>(strText.c_str()));
        kept = doc.FindChildElement("book").FindChildAttribute("id", "7");
        other = doc.FindChildElement("book").FindChildAttribute("id", "250");
    }
    ASSERT_TRUE(kept.hasData());
    EXPECT_EQ(str(kept.ExportElement(true)), "<c id=\"7\"><n>name 7</n></c>");
    std::thread([&other] {
        EXPECT_EQ(str(other.GetOption("n", "")), "name 250");
        other = chXmlElement();
    }).join();
    EXPECT_EQ(str(kept.GetOption("n", "")), "name 7");
}

// What a parse made keeps working after its document is gone: a subtree
// moved into another document, strings and views taken from it, attributes
// added, changed and removed after the parse, and a copy of the subtree.
TEST(XmlText, ParsedPartsOutliveTheirDocument)
{
    chXmlDocument target;
    chReferenceStringT<char> strTag;
    chReferenceStringT<char> strValue;
    chConstStringT<char> viewText;
    chXmlElement moved;
    {
        chXmlDocument doc = chXmlDocument::ParseDocument(chConstStringT<char>(
            "<book><c id=\"7\" group=\"g &amp; h\"><n>Tom &amp; Co</n><m>1</m></c><c id=\"8\"/></book>"));
        chXmlElement book = doc.FindChildElement("book");
        moved = book.FindChildAttribute("id", "7");
        ASSERT_TRUE(moved.hasData());
        strTag = *moved.tagName();
        strValue = moved.GetAttributeValue("group", "");
        viewText = chConstStringT<char>(*moved.FindChildElement("n").getChild().tagName());
        book.RemoveChildObject(moved);
        target.AddChildObject(moved);
        EXPECT_TRUE(moved.SetAttributeValue("id", "70"));
        EXPECT_TRUE(moved.SetAttributeValue("extra", "x"));
        moved.FastRemoveAttributeValue(moved.FindAttributeValue("group"));
        EXPECT_TRUE(moved.SetOption("m", "2"));
        EXPECT_EQ(str(doc.ExportToText(true)), "<book><c id=\"8\"/></book>");
    }
    EXPECT_EQ(str(strTag), "c");
    EXPECT_EQ(str(strValue), "g & h");
    EXPECT_EQ(std::string(viewText.c_ptr(), (size_t)viewText.length()), "Tom & Co");
    const std::string strMoved = "<c id=\"70\" extra=\"x\"><n>Tom &amp; Co</n><m>2</m></c>";
    EXPECT_EQ(str(target.ExportToText(true)), strMoved);
    chXmlElement copy = moved.clone();
    target.RemoveChildObject(moved);
    moved = chXmlElement();
    EXPECT_FALSE(target.hasChildren());
    EXPECT_EQ(str(copy.ExportElement(true)), strMoved);
    copy.FastRemoveAttributeValue(copy.FindAttributeValue("extra"));
    copy.FastRemoveAttributeValue(copy.FindAttributeValue("id"));
    EXPECT_EQ(copy.GetAttributeCount(), 0);
    EXPECT_TRUE(copy.SetAttributeValue("id", "1"));
    EXPECT_EQ(str(copy.ExportAttributes()), " id=\"1\"");
}
