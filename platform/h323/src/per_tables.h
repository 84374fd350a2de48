// The descriptors of the generated type tables (generated/per_tables.cpp).
#pragma once

#include <cstdint>

#include "h323/per.h"

namespace h323::asn {

enum TypeFlag : uint8_t {
  kExtensible = 1,  // SEQUENCE/CHOICE/ENUMERATED extension marker, or an extensible value or size constraint
  kHasLb = 2,
  kHasUb = 4,
};

enum class CharSet : uint8_t { None, IA5, Numeric, Printable, Visible, BMP, General };

struct FieldDesc {
  const char* name;
  uint32_t type;
  bool optional;   // OPTIONAL or DEFAULT
  bool extension;  // an extension addition
};

struct EnumItem {
  const char* name;
  int64_t value;
};

struct TypeDesc {
  const char* name;
  Kind kind;
  uint8_t flags;
  int64_t lb, ub;      // INTEGER value range, or SIZE range of strings and SEQUENCE OF
  uint32_t first;      // first field, enumeration item, or alphabet character
  uint32_t rootCount;  // root fields / alternatives / enumeration items
  uint32_t extCount;   // extension additions
  uint32_t element;    // SEQUENCE OF item type; type an open type carries
  CharSet charset;
  uint32_t alphabetLength;  // permitted alphabet (0: the whole character set)
};

extern const FieldDesc kFields[];
extern const EnumItem kEnumItems[];
extern const char32_t kAlphabets[];
extern const TypeDesc kTypes[];
extern const uint32_t kTypeTableSize;

}  // namespace h323::asn
