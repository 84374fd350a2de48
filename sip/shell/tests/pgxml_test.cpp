// The XML wrapper over pugixml: navigation with missing handles, printing
// into a bounded buffer, and saving.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <cstring>
#include <unistd.h>

#include "pgxml.h"

namespace
{
const char kKeys[] = "<keys version=\"2\"><key id=\"1\" type=\"15\">first</key><!-- note -->"
                     "<other/><key id=\"2\">second</key></keys>";

TEST(Pgxml, NavigatesElementsAndAttributes)
{
    pgxml_doc* doc = pgxml_load_buffer(kKeys);
    ASSERT_NE(doc, nullptr);
    EXPECT_FALSE(pgxml_doc_empty(doc));
    pgxml_node root = pgxml_doc_child_by_name(doc, "keys");
    EXPECT_STREQ(pgxml_node_attribute(root, "version"), "2");
    pgxml_node key = pgxml_node_child_by_name(root, "key");
    EXPECT_STREQ(pgxml_node_text(key), "first");
    EXPECT_STREQ(pgxml_node_attribute(key, "missing"), "");
    EXPECT_EQ(atoi(pgxml_node_attribute(key, "missing")), 0);
    // The comment is not kept, so the next sibling is the element.
    EXPECT_STREQ(pgxml_node_name(pgxml_node_next_sibling(key)), "other");
    pgxml_node second = pgxml_node_next_sibling_by_name(key, "key");
    EXPECT_STREQ(pgxml_node_attribute(second, "id"), "2");
    EXPECT_EQ(pgxml_node_prev_sibling_by_name(second, "key"), key);
    EXPECT_EQ(pgxml_node_last_child(root), second);
    EXPECT_TRUE(pgxml_node_empty(pgxml_node_next_sibling_by_name(second, "key")));
    pgxml_doc_close(doc);
}

TEST(Pgxml, MissingHandlesGiveEmptyResults)
{
    EXPECT_EQ(pgxml_doc_child_by_name(nullptr, "a"), nullptr);
    EXPECT_EQ(pgxml_node_child_by_name(nullptr, "a"), nullptr);
    EXPECT_EQ(pgxml_node_next_sibling(nullptr), nullptr);
    EXPECT_STREQ(pgxml_node_attribute(nullptr, "a"), "");
    EXPECT_STREQ(pgxml_node_text(nullptr), "");
    EXPECT_STREQ(pgxml_node_name(nullptr), "");
    EXPECT_TRUE(pgxml_node_empty(nullptr));
    EXPECT_TRUE(pgxml_doc_empty(nullptr));
    pgxml_doc_close(nullptr);

    pgxml_doc* missing = pgxml_load_file("/nonexistent/dir/keys.xml");
    ASSERT_NE(missing, nullptr);
    EXPECT_TRUE(pgxml_doc_empty(missing));
    EXPECT_EQ(pgxml_doc_child_by_name(missing, "keys"), nullptr);
    pgxml_doc_close(missing);

    pgxml_doc* doc = pgxml_load_buffer(kKeys);
    pgxml_node root = pgxml_doc_child_by_name(doc, "keys");
    EXPECT_EQ(pgxml_node_child_by_name(root, nullptr), nullptr);
    EXPECT_EQ(pgxml_doc_child_by_name(doc, nullptr), nullptr);
    pgxml_doc_close(doc);
}

TEST(Pgxml, BrokenTextWarnsAndKeepsWhatParsed)
{
    testing::internal::CaptureStdout();
    pgxml_doc* doc = pgxml_load_buffer("<a><b x=\"1\">t</b>");
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("[warning:xml_parser]xml_load_buffer "), std::string::npos);
    pgxml_node b = pgxml_node_child_by_name(pgxml_doc_child_by_name(doc, "a"), "b");
    EXPECT_STREQ(pgxml_node_attribute(b, "x"), "1");
    pgxml_doc_close(doc);
}

TEST(Pgxml, ChangeAttributeOnlyWhenPresent)
{
    pgxml_doc* doc = pgxml_load_buffer(kKeys);
    pgxml_node key = pgxml_node_child_by_name(pgxml_doc_child_by_name(doc, "keys"), "key");
    EXPECT_TRUE(pgxml_node_change_attribute_value_by_name(key, "type", "16"));
    EXPECT_STREQ(pgxml_node_attribute(key, "type"), "16");
    EXPECT_FALSE(pgxml_node_change_attribute_value_by_name(key, "label", "x"));
    char buffer[512] = {};
    pgxml_node_to_buf(key, buffer, sizeof(buffer));
    EXPECT_EQ(std::string(buffer).find("label"), std::string::npos);
    pgxml_doc_close(doc);
}

TEST(Pgxml, PrintingIsBoundedAndTerminated)
{
    const std::string text(100, 't');
    pgxml_doc* doc = pgxml_load_buffer(("<n>" + text + "</n>").c_str());
    pgxml_node n = pgxml_doc_child_by_name(doc, "n");
    char buffer[50 + 8];
    memset(buffer, 0, sizeof(buffer));
    memset(buffer + 50, 'Z', 8); // guard bytes after the 50 the writer may use
    testing::internal::CaptureStdout();
    pgxml_node_to_buf(n, buffer, 50);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(strlen(buffer), 49u);
    EXPECT_EQ(std::string(buffer, 4), "<n>t");
    EXPECT_EQ(std::string(buffer + 50, 8), std::string(8, 'Z'));
    EXPECT_NE(out.find("[WARNING] buffer size is not big enough! size=[50]"), std::string::npos);

    char whole[256] = {};
    pgxml_doc_save_buf(doc, whole, sizeof(whole));
    EXPECT_NE(std::string(whole).find("<n>" + text + "</n>"), std::string::npos);
    pgxml_doc_close(doc);
}

TEST(Pgxml, SavesFilesWithTabIndent)
{
    const std::filesystem::path dir = std::filesystem::temp_directory_path() / ("pgxml." + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    pgxml_doc* doc = pgxml_load_buffer("<a><b/></a>");
    const std::string path = (dir / "a.xml").string();
    EXPECT_TRUE(pgxml_doc_save_file(doc, path.c_str()));
    std::ifstream in(path);
    const std::string saved((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_NE(saved.find("<a>\n\t<b />\n</a>"), std::string::npos);

    pgxml_node b = pgxml_node_child_by_name(pgxml_doc_child_by_name(doc, "a"), "b");
    EXPECT_TRUE(pgxml_node_save_file(b, (dir / "b.xml").c_str()));
    EXPECT_FALSE(pgxml_node_save_file(b, (dir / "no" / "b.xml").c_str()));
    testing::internal::CaptureStdout();
    EXPECT_FALSE(pgxml_doc_save_file(doc, (dir / "no" / "a.xml").c_str()));
    EXPECT_NE(testing::internal::GetCapturedStdout().find("xml_doc_save_file:save file failed!"), std::string::npos);
    pgxml_doc_close(doc);
    std::filesystem::remove_all(dir);
}
} // namespace
