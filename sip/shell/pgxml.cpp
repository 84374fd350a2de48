// pugixml behind opaque handles.
#include "pgxml.h"

#include <cstdio>
#include <cstring>
#include <new>

struct pgxml_doc
{
    pugi::xml_document document;
};

namespace
{
pugi::xml_node toNode(pgxml_node handle)
{
    return pugi::xml_node(reinterpret_cast<pugi::xml_node_struct*>(handle));
}

pgxml_node toHandle(pugi::xml_node node)
{
    return reinterpret_cast<pgxml_node>(node.internal_object());
}

constexpr unsigned kPrintFlags = pugi::format_indent;
} // namespace

void xml_writer_buffer::write(const void* data, size_t size)
{
    const size_t room = m_size > m_pos ? m_size - m_pos - 1 : 0;
    const size_t n = size < room ? size : room;
    if (n > 0)
        memcpy(m_buffer + m_pos, data, n);
    m_pos += n;
    if (n < size)
        printf("[WARNING] buffer size is not big enough! size=[%d], objsize=[%d] \n", static_cast<int>(m_size),
               static_cast<int>(size));
}

pgxml_doc* pgxml_load_file(const char* path)
{
    auto* doc = new (std::nothrow) pgxml_doc;
    if (doc != nullptr && path != nullptr)
        doc->document.load_file(path, pugi::parse_default, pugi::encoding_auto);
    return doc;
}

pgxml_doc* pgxml_load_buffer(const char* text)
{
    auto* doc = new (std::nothrow) pgxml_doc;
    if (doc != nullptr && text != nullptr)
    {
        const pugi::xml_parse_result result = doc->document.load_string(text, pugi::parse_default);
        if (!result)
            printf("[warning:xml_parser]xml_load_buffer %s\n\n", result.description());
    }
    return doc;
}

void pgxml_doc_close(pgxml_doc* doc)
{
    delete doc;
}

pgxml_node pgxml_doc_child_by_name(pgxml_doc* doc, const char* name)
{
    if (doc == nullptr || name == nullptr)
        return nullptr;
    return toHandle(doc->document.child(name));
}

pgxml_node pgxml_node_child_by_name(pgxml_node node, const char* name)
{
    return node != nullptr && name != nullptr ? toHandle(toNode(node).child(name)) : nullptr;
}

pgxml_node pgxml_node_first_child(pgxml_node node)
{
    return node != nullptr ? toHandle(toNode(node).first_child()) : nullptr;
}

pgxml_node pgxml_node_last_child(pgxml_node node)
{
    return node != nullptr ? toHandle(toNode(node).last_child()) : nullptr;
}

pgxml_node pgxml_node_prev_sibling(pgxml_node node)
{
    return node != nullptr ? toHandle(toNode(node).previous_sibling()) : nullptr;
}

pgxml_node pgxml_node_prev_sibling_by_name(pgxml_node node, const char* name)
{
    return node != nullptr && name != nullptr ? toHandle(toNode(node).previous_sibling(name)) : nullptr;
}

pgxml_node pgxml_node_next_sibling(pgxml_node node)
{
    return node != nullptr ? toHandle(toNode(node).next_sibling()) : nullptr;
}

pgxml_node pgxml_node_next_sibling_by_name(pgxml_node node, const char* name)
{
    return node != nullptr && name != nullptr ? toHandle(toNode(node).next_sibling(name)) : nullptr;
}

int pgxml_doc_empty(pgxml_doc* doc)
{
    return doc == nullptr || doc->document.document_element().empty();
}

int pgxml_node_empty(pgxml_node node)
{
    return node == nullptr || toNode(node).empty();
}

const char* pgxml_node_name(pgxml_node node)
{
    return node != nullptr ? toNode(node).name() : "";
}

const char* pgxml_node_attribute(pgxml_node node, const char* name)
{
    if (node == nullptr || name == nullptr)
        return "";
    return toNode(node).attribute(name).value();
}

int pgxml_node_change_attribute_value_by_name(pgxml_node node, const char* name, const char* value)
{
    if (node == nullptr || name == nullptr || value == nullptr)
        return 0;
    pugi::xml_attribute attribute = toNode(node).attribute(name);
    return !attribute.empty() && attribute.set_value(value);
}

const char* pgxml_node_text(pgxml_node node)
{
    return node != nullptr ? toNode(node).child_value() : "";
}

int pgxml_doc_save_file(pgxml_doc* doc, const char* path)
{
    if (doc != nullptr && path != nullptr &&
        doc->document.save_file(path, "\t", kPrintFlags, pugi::encoding_auto))
        return 1;
    printf("[warning:xml_parser]xml_doc_save_file:save file failed!\n");
    return 0;
}

void pgxml_doc_save_buf(pgxml_doc* doc, char* buffer, int size)
{
    if (doc == nullptr || buffer == nullptr || size < 1)
        return;
    xml_writer_buffer writer(buffer, static_cast<size_t>(size));
    doc->document.save(writer, "\t", kPrintFlags, pugi::encoding_auto);
}

int pgxml_node_save_file(pgxml_node node, const char* path)
{
    if (node == nullptr || path == nullptr)
        return 0;
    FILE* file = fopen(path, "w");
    if (file == nullptr)
        return 0;
    pugi::xml_writer_file writer(file);
    toNode(node).print(writer, "\t", kPrintFlags, pugi::encoding_auto, 0);
    const bool ok = ferror(file) == 0;
    return fclose(file) == 0 && ok;
}

void pgxml_node_to_buf(pgxml_node node, char* buffer, int size)
{
    if (node == nullptr || buffer == nullptr || size < 1)
        return;
    xml_writer_buffer writer(buffer, static_cast<size_t>(size));
    toNode(node).print(writer, "\t", kPrintFlags, pugi::encoding_auto, 0);
}
