#pragma once
// Node blocks of one parse. A parse makes many nodes at once; they are cut
// from a few larger blocks (slabs) instead of one heap block each. Each node
// still has its own reference count and lives as long as any handle holds
// it: a slab counts its live nodes and goes back to the heap with the last.

struct xmlNodeData;

// While one is alive on a thread, the nodes that thread makes come from it.
class xmlNodeSlabScope
{
public:
    xmlNodeSlabScope();
    ~xmlNodeSlabScope();
    xmlNodeSlabScope(const xmlNodeSlabScope&) = delete;
    xmlNodeSlabScope& operator=(const xmlNodeSlabScope&) = delete;

    // A block for one node (the size of an element node), or nullptr when
    // the node should come from the heap.
    static xmlNodeData* takeNode(int nSize);
    // Gives back a node block that takeNode handed out.
    static void releaseNode(xmlNodeData* pNode);

private:
    struct slab;
    void dropSlab();

    xmlNodeSlabScope* m_pPrevious;
    slab* m_pSlab;
    int m_nNext;
    int m_nNextSlots;
};
