#pragma once
// A small function API over pugixml for the SIP stack's XML files and message
// bodies. Documents and nodes are opaque handles; no function throws, and a
// missing handle or name gives an empty result. Texts returned belong to
// the document and live until pgxml_doc_close.
#include <stddef.h>

#ifdef __cplusplus
#include <pugixml.hpp>
extern "C" {
#endif

typedef struct pgxml_doc pgxml_doc;
typedef struct pgxml_node_opaque* pgxml_node; // null: no node

// Loads a file or a zero-terminated text; never returns null. A file that
// cannot be read leaves the document empty; a text that does not parse
// prints "[warning:xml_parser]xml_load_buffer <reason>" and keeps what parsed.
pgxml_doc* pgxml_load_file(const char* path);
pgxml_doc* pgxml_load_buffer(const char* text);
void pgxml_doc_close(pgxml_doc* doc);

pgxml_node pgxml_doc_child_by_name(pgxml_doc* doc, const char* name);
pgxml_node pgxml_node_child_by_name(pgxml_node node, const char* name);
pgxml_node pgxml_node_first_child(pgxml_node node);
pgxml_node pgxml_node_last_child(pgxml_node node);
pgxml_node pgxml_node_prev_sibling(pgxml_node node);
pgxml_node pgxml_node_prev_sibling_by_name(pgxml_node node, const char* name);
pgxml_node pgxml_node_next_sibling(pgxml_node node);
pgxml_node pgxml_node_next_sibling_by_name(pgxml_node node, const char* name);

int pgxml_doc_empty(pgxml_doc* doc);
int pgxml_node_empty(pgxml_node node);
const char* pgxml_node_name(pgxml_node node);
const char* pgxml_node_attribute(pgxml_node node, const char* name);
// 1 when an existing attribute got the value; 0 when there is no such attribute.
int pgxml_node_change_attribute_value_by_name(pgxml_node node, const char* name, const char* value);
const char* pgxml_node_text(pgxml_node node);

// Tab-indented printing. The buffer forms write at most size - 1 bytes and
// never the terminator: callers pass a zeroed buffer.
int pgxml_doc_save_file(pgxml_doc* doc, const char* path);
void pgxml_doc_save_buf(pgxml_doc* doc, char* buffer, int size);
int pgxml_node_save_file(pgxml_node node, const char* path);
void pgxml_node_to_buf(pgxml_node node, char* buffer, int size);

#ifdef __cplusplus
}

// Prints into a caller's fixed buffer, keeping one byte free for the
// terminator; what does not fit is cut with a warning per cut piece.
class xml_writer_buffer : public pugi::xml_writer
{
public:
    xml_writer_buffer(char* buffer, size_t size) : m_buffer(buffer), m_size(size) {}
    ~xml_writer_buffer() override = default;
    void write(const void* data, size_t size) override;
    size_t position() const { return m_pos; }

private:
    char* m_buffer;
    size_t m_size;
    size_t m_pos = 0;
};
#endif
