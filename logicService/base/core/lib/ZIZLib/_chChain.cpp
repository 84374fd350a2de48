// The two instances of the splice functions used by every list, free chain and
// pool cell chain of the library.
#include "_chChain.h"

template void link_list_node<list_chain_pointer>(list_chain_pointer*, list_chain_pointer*);
template void link_list_node<list_chain_offset>(list_chain_offset*, list_chain_offset*);
template void unlink_list_node<list_chain_pointer>(list_chain_pointer*);
template void unlink_list_node<list_chain_offset>(list_chain_offset*);
