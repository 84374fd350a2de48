// Aligned BASIC-PER (X.691) values and codec of the H.323 stack.
//
// A Value is a tree shaped by a type of the generated tables (h323/per_types.h): one
// node per INTEGER, string, SEQUENCE, CHOICE, ... A node is small and keeps its
// contents inline where they fit: numbers in place, strings, bits, character strings
// (as UTF-8) and object identifiers (as their encoded arcs) in one short string, so a
// decoded leaf allocates nothing; a SEQUENCE, CHOICE or SEQUENCE OF holds its fields,
// alternative or items in one array (a block of the item cache). The codec walks the tables, so every
// type of the H.225.0, H.235, H.245 and H.460.18/19 modules is encoded and decoded by
// the same code. Decoding checks every length and count against the PDU and never
// reads past it; a malformed PDU gives a handled error, never an abort.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "h323/per_types.h"

namespace h323::asn {

enum class Kind : uint8_t {
  Null, Boolean, Integer, Enumerated, BitString, OctetString, ObjectId, CharString,
  Sequence, SequenceOf, Choice, OpenType,
};

inline constexpr uint32_t kNoType = 0xffffffffu;

// The name of a type ("H225.RasMessage", or "H225.Setup-UUIE.sourceInfo" for an inner type).
const char* TypeName(uint32_t type);
Kind TypeKind(uint32_t type);

class Value {
 public:
  // An absent value (an OPTIONAL field not present).
     Value() noexcept {}
     // A value of the type with its defaults: 0 or the lower bound, empty strings, false,
     // a SEQUENCE with its mandatory fields, a CHOICE with nothing chosen yet.
     explicit Value(uint32_t type);

     uint32_t type() const { return type_; }
     Kind kind() const;
     bool valid() const { return type_ != kNoType; }

     // INTEGER, BOOLEAN (0/1), ENUMERATED (the enumeration value).
     int64_t asInt() const { return int_; }
     Value& setInt(int64_t v);
     bool asBool() const { return int_ != 0; }
     Value& setBool(bool v)
     {
         int_ = v ? 1 : 0;
         return *this;
     }
  // ENUMERATED by item name; setEnum returns false for a name the type lacks.
  std::string_view enumName() const;
  bool setEnum(std::string_view name);

  // OCTET STRING, GeneralString, open type (the inner encoding) and BIT STRING (bits
  // packed from the most significant bit of the first octet).
  const std::string& octets() const { return cbytes(); }
  Value& setOctets(std::string v)
  {
      bytes() = std::move(v);
      int_ = static_cast<int64_t>(bytes_.size() * 8);
      return *this;
  }
  size_t bitLength() const { return static_cast<size_t>(int_); }
  Value& setBits(std::string packed, size_t bits);

  // Character strings, as code points and as UTF-8 (kept as UTF-8; code points above
  // U+7FFFFFFF, which no alphabet permits, are kept as U+7FFFFFFF).
  std::u32string chars() const;
  Value& setChars(const std::u32string& v);
  std::string str() const;
  Value& setStr(std::string_view utf8);

  // OBJECT IDENTIFIER arcs.
  std::vector<uint64_t> oid() const;
  Value& setOid(const std::vector<uint64_t>& arcs);

  // SEQUENCE: a field by name; field() makes an OPTIONAL one present (with its
  // defaults) when it is absent. find() gives nullptr for an absent field or a name
  // the type lacks; field() with such a name is a broken invariant of the caller.
  Value& field(std::string_view name);
  const Value* find(std::string_view name) const;
  Value* find(std::string_view name);
  bool has(std::string_view name) const { return find(name) != nullptr; }
  void remove(std::string_view name);

  // CHOICE: select() chooses an alternative (with its defaults) and returns it.
  Value& select(std::string_view name);
  int choiceIndex() const { return type_ != kNoType && kind() == Kind::Choice ? static_cast<int>(int_) : -1; }
  std::string_view choiceName() const;
  bool is(std::string_view alternative) const { return choiceName() == alternative; }
  Value& alt() { return at(0); }
  const Value& alt() const { return citems().at(0); }

  // SEQUENCE OF.
  size_t size() const { return citems().size(); }
  Value& at(size_t i) { return const_cast<Value&>(citems().at(i)); }
  const Value& at(size_t i) const { return citems().at(i); }
  Value& append();
  void clear()
  {
      if (holds_ == Holds::Items)
          clearItems();
  }

  // Dotted path through SEQUENCE fields and CHOICE alternatives ("registrationRequest.rasAddress");
  // nullptr when a step is absent or not chosen.
  const Value* path(std::string_view dotted) const;

  // A readable dump for diagnostics and test messages.
  std::string toText() const;

  bool operator==(const Value& o) const;

  Value(const Value& o);
  Value& operator=(const Value& o);
  Value(Value&& o) noexcept;
  Value& operator=(Value&& o) noexcept;
  ~Value() { release(); }

  private:
  friend class Codec;
  using Unknown = std::vector<std::pair<uint32_t, std::string>>;
  // The array of a constructed value, made and dropped by the value that holds it: its
  // fields, alternative or items in one block of the item cache (room for cap_), and
  // the extension additions of a SEQUENCE that our tables do not know, kept as
  // received (index among the additions, open-type contents) so that a PDU is passed
  // on whole.
  class Items
  {
  public:
      size_t size() const { return size_; }
      bool empty() const { return size_ == 0; }
      Value& operator[](size_t i) { return data_[i]; }
      const Value& operator[](size_t i) const { return data_[i]; }
      // std::out_of_range past the end.
      const Value& at(size_t i) const;
      bool operator==(const Items& o) const;

  private:
      friend class Value;
      friend class Codec;
      Value* data_ = nullptr;
      uint32_t size_ = 0;
      uint32_t cap_ = 0;
      Unknown* unknown_ = nullptr;
  };
  enum class Holds : uint8_t
  {
      Nothing,
      Bytes,
      Items
  };
  int fieldIndex(std::string_view name) const;
  bool isKind(Kind k) const { return type_ != kNoType && kind() == k; }
  // The string or the array, made the one the value holds (emptied when it held the other).
  std::string& bytes()
  {
      if (holds_ != Holds::Bytes)
      {
          release();
          new (&bytes_) std::string();
          holds_ = Holds::Bytes;
      }
      return bytes_;
  }
  Items& items()
  {
      if (holds_ != Holds::Items)
      {
          release();
          new (&items_) Items();
          holds_ = Holds::Items;
      }
      return items_;
  }
  // n absent values, in place of what the value held.
  Items& makeItems(size_t n);
  // A new absent value at the end of the array, which has room for at least want.
  Value& appendItem(size_t want);
  void clearItems() noexcept;
  // The array's values, its block and its unknown additions.
  static void DropItems(Items& a) noexcept;
  static void DropBlock(Items& a) noexcept;
  static void CopyItems(Items& to, const Items& from);
  const std::string& cbytes() const { return holds_ == Holds::Bytes ? bytes_ : kNoBytes; }
  const Items& citems() const { return holds_ == Holds::Items ? items_ : kNoItems; }
  // Inline for the many values that hold nothing (absent fields, numbers); the
  // string or array of the rest is dropped out of line.
  void release() noexcept
  {
      if (holds_ != Holds::Nothing)
          releaseHeld();
  }
  void releaseHeld() noexcept;
  static const std::string kNoBytes;
  static const Items kNoItems;

  // 48 octets: an absent value is two words, and a decoded tree's arrays are
  // as small as they can be.
  uint32_t type_ = kNoType;
  Holds holds_ = Holds::Nothing;
  // OBJECT IDENTIFIER: arcs that have no encoding (fewer than two, a bad first pair)
  // are kept as 8 octets each in bytes_ so that encoding them fails.
  bool rawArcs_ = false;
  // INTEGER, BOOLEAN, ENUMERATED item index, CHOICE index; the length in bits of a
  // BIT STRING, OCTET STRING or open type.
  int64_t int_ = 0;
  // A leaf's string or a constructed value's array, whichever holds_ says (neither
  // for a value that has none yet). The string: octets, packed bits, open type
  // encoding, characters (UTF-8), object identifier (the contents octets of its
  // encoding). The array: SEQUENCE fields (absent: an invalid Value), the CHOICE
  // alternative (an invalid Value holding the encoding of one we do not know),
  // SEQUENCE OF items.
  union
  {
      std::string bytes_;
      Items items_;
  };
};

// Encodes a complete PDU (padded to whole octets; an empty encoding is one zero octet).
// Returns false with a message for a value the type does not admit.
bool Encode(const Value& value, std::string& out, std::string* error = nullptr);
std::string EncodeOrEmpty(const Value& value);

// Decodes one PDU of the type from the start of data. used, when given, receives the
// number of octets the PDU took.
bool Decode(uint32_t type, const uint8_t* data, size_t size, Value& out, std::string* error = nullptr,
            size_t* used = nullptr);
inline bool Decode(uint32_t type, std::string_view data, Value& out, std::string* error = nullptr,
                   size_t* used = nullptr) {
  return Decode(type, reinterpret_cast<const uint8_t*>(data.data()), data.size(), out, error, used);
}

// Encodes value into an open type field (the field's octets become its encoding).
bool SetOpen(Value& openField, const Value& value, std::string* error = nullptr);
// Decodes an open type field that carries a value of type.
bool GetOpen(const Value& openField, uint32_t type, Value& out, std::string* error = nullptr);

}  // namespace h323::asn
